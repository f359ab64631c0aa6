/** The side of the sign-in QR code, in CSS pixels. */
export const QR_SIZE_PX = 132;
