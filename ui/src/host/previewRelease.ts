/** The release the preview pretends to find with `mock=update`. */
export const PREVIEW_RELEASE_VERSION = '0.3.0';
