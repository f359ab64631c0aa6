import { afterEach, describe, expect, it, vi } from 'vitest';
import { findAnchor } from './toyOverlayRuntime';

// Where a toy may draw: the visible part of the panel that holds its anchor.

function rect(left: number, top: number, width: number, height: number): DOMRect {
  return { left, top, width, height, right: left + width, bottom: top + height, x: left, y: top, toJSON: () => ({}) };
}

afterEach(() => {
  document.body.innerHTML = '';
  vi.restoreAllMocks();
});

describe('findAnchor', () => {
  it.each([
    [
      'inside the window',
      rect(250, 44, 700, 560),
      { left: 250, top: 44, right: 950, bottom: 604, panel: { left: 250, top: 44, right: 950, bottom: 604, radius: 28 } },
    ],
    [
      'scrolled partly out of the window',
      rect(250, -100, 700, 2000),
      { left: 250, top: 0, right: 950, bottom: 620, panel: { left: 250, top: -100, right: 950, bottom: 1900, radius: 28 } },
    ],
  ])('an anchor in a panel %s is cut to the panel and the window, and keeps its corners', (_name, panelRect, clip) => {
    vi.spyOn(window, 'innerWidth', 'get').mockReturnValue(960);
    vi.spyOn(window, 'innerHeight', 'get').mockReturnValue(620);
    document.body.innerHTML = '<main data-toy-clip style="border-top-left-radius: 28px"><div><div data-toy-card="rust"></div></div></main>';
    vi.spyOn(document.querySelector('main')!, 'getBoundingClientRect').mockReturnValue(panelRect);
    vi.spyOn(document.querySelector('[data-toy-card]')!, 'getBoundingClientRect').mockReturnValue(rect(300, 300, 80, 100));
    expect(findAnchor('rust')).toEqual({ placement: { x: 340, y: 350, size: 80 }, turning: false, clip });
  });

  it('an anchor outside any panel may draw anywhere; one without a width is no anchor', () => {
    document.body.innerHTML = '<div data-toy-card="cs2" data-toy-turn></div><div data-toy-card="rust"></div>';
    const [turning, flat] = document.querySelectorAll('[data-toy-card]');
    vi.spyOn(turning!, 'getBoundingClientRect').mockReturnValue(rect(0, 0, 50, 50));
    vi.spyOn(flat!, 'getBoundingClientRect').mockReturnValue(rect(0, 0, 0, 0));
    expect(findAnchor('cs2')).toEqual({ placement: { x: 25, y: 25, size: 50 }, turning: true, clip: null });
    expect(findAnchor('rust')).toBeNull();
  });
});
