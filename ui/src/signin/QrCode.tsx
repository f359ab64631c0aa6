import qrcode from 'qrcode-generator';
import { QR_SIZE_PX } from './qrSize';

// The approval address as a QR code for a phone: dark modules in night-950 on the stage
// colour, with the standard quiet zone of four modules. Loaded as its own chunk when the
// waiting step shows.

const QUIET_ZONE = 4;

/** The dark modules of `text`'s QR code as one SVG path, in module units. */
function qrPath(text: string): { path: string; modules: number } {
  const code = qrcode(0, 'M');
  code.addData(text, 'Byte');
  code.make();
  const modules = code.getModuleCount();
  let path = '';
  for (let row = 0; row < modules; row++) {
    for (let column = 0; column < modules; column++) {
      if (code.isDark(row, column)) path += `M${column + QUIET_ZONE} ${row + QUIET_ZONE}h1v1h-1z`;
    }
  }
  return { path, modules };
}

export default function QrCode({ text, label }: { text: string; label: string }) {
  const { path, modules } = qrPath(text);
  const side = modules + 2 * QUIET_ZONE;
  return (
    <svg
      role="img"
      aria-label={label}
      data-qr={text}
      width={QR_SIZE_PX}
      height={QR_SIZE_PX}
      viewBox={`0 0 ${side} ${side}`}
      shapeRendering="crispEdges"
      className="shrink-0 rounded-[14px]"
    >
      <rect width={side} height={side} className="fill-peri-300" />
      <path d={path} className="fill-night-950" />
    </svg>
  );
}
