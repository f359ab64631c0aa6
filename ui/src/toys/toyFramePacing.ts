// How often the toy overlay draws. A page the engine paints without its accelerated compositor
// (what it does where GL is software only) repaints the window in software for every frame of
// the canvas, so there the toys turn at a lower rate that still reads as steady motion, and
// without multisampling, which a software rasteriser pays for four times over.

export const COMPOSITED_FRAMES_PER_SECOND = 60;
export const PAINTED_FRAMES_PER_SECOND = 20;

// Frames a little early still count: the display's frames do not fall exactly on the interval.
const EARLY_TOLERANCE_MS = 2;

/** Whether the page is painted without the compositor: the engine then renders no 3D transforms. */
export function paintedWithoutCompositor(win: Pick<Window, 'matchMedia'> = window): boolean {
  return win.matchMedia?.('(-webkit-transform-3d)').matches === false;
}

export function toyFramesPerSecond(painted: boolean): number {
  return painted ? PAINTED_FRAMES_PER_SECOND : COMPOSITED_FRAMES_PER_SECOND;
}

/** A gate for animation frames: true for the frames to draw, at most `perSecond` of them a second. */
export function framePacer(perSecond: number): (now: number) => boolean {
  const interval = 1000 / perSecond;
  let last = -Infinity;
  return (now) => {
    if (now - last < interval - EARLY_TOLERANCE_MS) return false;
    last = now;
    return true;
  };
}

type FrameScheduler = Pick<Window, 'requestAnimationFrame' | 'cancelAnimationFrame'>;

/**
 * Runs `callback` once the next frame has been painted: the first frame callback runs before its
 * frame paints, the second after it. Work that takes the page's thread for a while (building the
 * overlay again after a hidden spell) waits for it, so that a window shown again paints first.
 * Aborting cancels it.
 */
export function afterNextPaint(callback: () => void, signal: AbortSignal, win: FrameScheduler = window): void {
  let frame = win.requestAnimationFrame(() => {
    frame = win.requestAnimationFrame(() => {
      signal.removeEventListener('abort', cancel);
      callback();
    });
  });
  const cancel = (): void => win.cancelAnimationFrame(frame);
  signal.addEventListener('abort', cancel, { once: true });
}
