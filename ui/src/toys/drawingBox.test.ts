import { describe, expect, it } from 'vitest';
import { drawingBox, type ClipRect, type ToyExtent } from './toyOverlayRuntime';

// The part of a 960 × 620 window the overlay's canvas covers where the page is painted without
// the compositor: what the shown toys can reach, each cut to its panel, in whole pixels.

const panel = (left: number, top: number, right: number, bottom: number): ClipRect => ({
  left,
  top,
  right,
  bottom,
  panel: { left, top, right, bottom, radius: 28 },
});
const showcase = panel(250, 44, 950, 604);
const toy = (x: number, y: number, size: number, clip: ClipRect | null, reach = 0.8): ToyExtent => ({ x, y, size, reach, clip });

describe('drawingBox', () => {
  it.each<[string, ToyExtent[], ReturnType<typeof drawingBox>]>([
    ['no toy shown', [], null],
    // Half a side of 100 × 0.8 × 1.06 + 2 = 86.8 px, and 3.5 px more up and down for the bob.
    ['one toy inside its panel', [toy(600, 300, 100, showcase)], { left: 513, top: 209, width: 174, height: 182 }],
    ['a toy at its panel edge, cut to the panel', [toy(270, 60, 100, showcase)], { left: 250, top: 44, width: 107, height: 107 }],
    ['a toy no panel holds, cut to the window', [toy(20, 610, 100, null)], { left: 0, top: 519, width: 107, height: 101 }],
    [
      'two toys: the box around both',
      [toy(400, 200, 100, showcase), toy(800, 500, 100, showcase)],
      { left: 313, top: 109, width: 574, height: 482 },
    ],
    ['a toy whose panel has scrolled out of the window', [toy(600, 700, 100, panel(250, 620, 950, 620))], null],
    ['a model that reaches farther', [toy(600, 300, 100, showcase, 1.2)], { left: 470, top: 167, width: 260, height: 266 }],
  ])('%s', (_name, extents, expected) => {
    expect(drawingBox(extents, 960, 620)).toEqual(expected);
  });
});
