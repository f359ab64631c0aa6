import { describe, expect, it } from 'vitest';
import {
  afterNextPaint,
  framePacer,
  paintedWithoutCompositor,
} from './toyFramePacing';

// The frames drawn out of `seconds` of display frames at `displayRate`.
function drawnOver(perSecond: number, displayRate: number, seconds = 3): number {
  const due = framePacer(perSecond);
  let drawn = 0;
  for (let n = 0; n < displayRate * seconds; n++) if (due((n * 1000) / displayRate)) drawn++;
  return drawn / seconds;
}

describe('framePacer', () => {
  it.each([
    // cap, display rate, frames drawn a second
    [20, 60, 20],
    [20, 144, 20.7], // 144 Hz has no frame every 50 ms: the next one after it
    [30, 60, 30],
    [60, 60, 60],
    [20, 10, 10], // a slower display is never waited for beyond its own frames
  ])('at most %d a second on a %d Hz display draws %d a second', (cap, display, expected) => {
    expect(drawnOver(cap, display)).toBeCloseTo(expected, 0);
  });

  it('draws the first frame at once', () => {
    expect(framePacer(20)(0)).toBe(true);
    expect(framePacer(20)(123456)).toBe(true);
  });
});

describe('paintedWithoutCompositor', () => {
  const matching = (matches: boolean) => ({ matchMedia: () => ({ matches }) as unknown as MediaQueryList });

  it.each([
    [false, true],
    [true, false],
  ])('3D transforms rendered: %s, painted without the compositor: %s', (rendersThreeD, painted) => {
    expect(paintedWithoutCompositor(matching(rendersThreeD))).toBe(painted);
  });

  it('counts a page without media queries as composited', () => {
    expect(paintedWithoutCompositor({} as Pick<Window, 'matchMedia'>)).toBe(false);
  });
});

describe('afterNextPaint', () => {
  // Frame callbacks run only when the test says a frame comes.
  function frames() {
    let pending = new Map<number, FrameRequestCallback>();
    let next = 1;
    return {
      requestAnimationFrame: (callback: FrameRequestCallback) => {
        pending.set(next, callback);
        return next++;
      },
      cancelAnimationFrame: (id: number) => void pending.delete(id),
      frame: (now: number) => {
        const due = pending;
        pending = new Map();
        for (const callback of due.values()) callback(now);
      },
    };
  }

  it('runs once the frame after the next has begun, that is once the next frame has painted', () => {
    const win = frames();
    let ran = 0;
    afterNextPaint(() => ran++, new AbortController().signal, win);
    expect(ran).toBe(0);
    win.frame(16);
    expect(ran).toBe(0);
    win.frame(33);
    expect(ran).toBe(1);
    win.frame(50);
    expect(ran).toBe(1);
  });

  it.each([0, 1])('runs nothing when aborted after %d frames', (framesBefore) => {
    const win = frames();
    const aborted = new AbortController();
    let ran = 0;
    afterNextPaint(() => ran++, aborted.signal, win);
    for (let n = 0; n < framesBefore; n++) win.frame(n * 16);
    aborted.abort();
    for (let n = framesBefore; n < 4; n++) win.frame(n * 16);
    expect(ran).toBe(0);
  });
});
