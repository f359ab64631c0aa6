// The sign-in showcase's toy in the real program: WebKitGTK draws it with WebGL (Mesa's
// llvmpipe under Xvfb) over its anchor, and the flat emblem there is hidden. The screenshot is
// kept in test-artifacts/.
import { execFile } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { afterEach, expect, it } from 'vitest';
import { Session, programWindow, repoRoot, waitFor, x11 } from './harness';

const run = promisify(execFile);
const CARD = [0x65, 0x52, 0xf0]; // peri-600, the showcase's surface
const SHOT = path.join(repoRoot, 'test-artifacts', 'toys-signin.png');

let session: Session | undefined;
afterEach(async () => {
  await session?.stop();
  session = undefined;
});

interface Anchor {
  x: number;
  y: number;
  size: number;
  fallbackOpacity: string;
}

async function regionPixels(left: number, top: number, width: number, height: number): Promise<number[][]> {
  const { stdout } = await run('convert', [SHOT, '-crop', `${width}x${height}+${left}+${top}`, '+repage', '-depth', '8', 'txt:-'], {
    maxBuffer: 64 * 1024 * 1024,
  });
  return [...stdout.matchAll(/\((\d+),(\d+),(\d+)/g)].map((m) => [Number(m[1]), Number(m[2]), Number(m[3])]);
}

const offCard = (pixel: number[], by: number) => Math.max(...pixel.map((v, i) => Math.abs(v - (CARD[i] ?? 0)))) > by;

// Takes a screenshot and tells whether the card shows at the anchor's edges while something
// else (the toy) covers a good part of the square around its centre.
async function toyOverAnchor(windowX: number, windowY: number, anchor: Anchor): Promise<boolean> {
  await run('sh', ['-c', `import -window root "${SHOT}"`]);
  const half = Math.round(anchor.size / 5);
  const centre = await regionPixels(Math.round(windowX + anchor.x - half), Math.round(windowY + anchor.y - half), 2 * half, 2 * half);
  // The left edge of the anchor, mid-height: the card, where the toy does not reach.
  const edge = await regionPixels(Math.round(windowX + anchor.x - anchor.size / 2), Math.round(windowY + anchor.y), 4, 4);
  const covered = centre.filter((pixel) => offCard(pixel, 40)).length / Math.max(centre.length, 1);
  return edge.length > 0 && edge.every((pixel) => !offCard(pixel, 8)) && covered > 0.15;
}

it('draws the sign-in showcase toy over its anchor and hides the flat emblem, the page painted without the accelerated compositor where GL is software only', async () => {
  mkdirSync(path.dirname(SHOT), { recursive: true });
  session = await Session.start();
  await waitFor('the sign-in showcase', () => session!.execute<boolean>('return !!document.querySelector("[role=tablist]") || undefined'));
  // The engine answers the 3D-transform media query only while its accelerated compositor
  // draws the page; with GL in software only (no GPU render node) the program paints without
  // it, and the toy must still show.
  const gpu = existsSync('/dev/dri') && readdirSync('/dev/dri').some((name) => name.startsWith('renderD'));
  expect(await session.execute<boolean>("return matchMedia('(-webkit-transform-3d)').matches")).toBe(gpu);
  await waitFor('the toy overlay', () => session!.execute<boolean>('return document.documentElement.dataset.toys === "on" || undefined'), 30_000);

  const geometry = await x11('xdotool', 'getwindowgeometry', '--shell', await programWindow());
  const windowX = Number(/X=(\d+)/.exec(geometry)?.[1]);
  const windowY = Number(/Y=(\d+)/.exec(geometry)?.[1]);
  const readAnchor = () =>
    session!.execute<Anchor>(`
      const anchor = [...document.querySelectorAll('[data-toy-card]')].find((a) => a.getBoundingClientRect().width > 0);
      const rect = anchor.getBoundingClientRect();
      return { x: rect.left + rect.width / 2, y: rect.top + rect.height / 2, size: rect.width,
               fallbackOpacity: getComputedStyle(anchor.querySelector('.toy-fallback')).opacity };`);

  const shown = await waitFor(
    'the toy over the anchor',
    async () => {
      const anchor = await readAnchor();
      return anchor.fallbackOpacity === '0' && (await toyOverAnchor(windowX, windowY, anchor)) ? anchor : undefined;
    },
    30_000,
  );
  expect(shown.size).toBeGreaterThan(100);

  // Painted without the compositor, each frame of the canvas has the page beneath it painted
  // again: there the canvas covers only what the toy reaches, around its anchor; composited, the
  // whole window.
  const cover = await session.execute<{ left: number; top: number; right: number; bottom: number; window: number }>(`
    const rect = document.querySelector('canvas').getBoundingClientRect();
    return { left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom, window: innerWidth * innerHeight };`);
  const area = (cover.right - cover.left) * (cover.bottom - cover.top);
  if (gpu) {
    expect(area).toBe(cover.window);
  } else {
    expect(area).toBeLessThan(cover.window / 2);
    expect(cover.left).toBeLessThanOrEqual(shown.x - shown.size / 2);
    expect(cover.right).toBeGreaterThanOrEqual(shown.x + shown.size / 2);
    expect(cover.top).toBeLessThanOrEqual(shown.y - shown.size / 2);
    expect(cover.bottom).toBeGreaterThanOrEqual(shown.y + shown.size / 2);
  }
});
