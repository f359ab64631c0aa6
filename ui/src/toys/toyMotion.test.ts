import { describe, expect, it } from 'vitest';
import { FADE_OUT_S, grownIn, heldOff, newToyState, stepToy, type AnchorView, type FrameInput, type ToyState } from './toyMotion';

const PLACE = { x: 200, y: 150, size: 80 };
const AFTER_INTRO = 10; // seconds: every toy has grown in

function frame(overrides: Partial<FrameInput> = {}): FrameInput {
  return { t: AFTER_INTRO, dt: 1 / 60, reducedMotion: false, pointerX: 0, pointerY: 0, ...overrides };
}

function anchor(overrides: Partial<AnchorView> = {}): AnchorView {
  return { placement: PLACE, turning: false, dragged: false, ...overrides };
}

function shownToy(): ToyState {
  const toy = newToyState('rust', 2);
  for (let n = 0; n < 400; n++) stepToy(toy, anchor(), frame());
  return toy;
}

describe('stepToy', () => {
  it('hides a toy that never had an anchor', () => {
    expect(stepToy(newToyState('cs2', 1), anchor({ placement: null }), frame())).toBeNull();
  });

  it.each([
    ['60', 1 / 60],
    ['10', 1 / 10],
  ])('at %s frames a second, shrinks a toy away at its last placement within 0.25 s once its anchor is gone', (_rate, step) => {
    const toy = shownToy();
    const gone = anchor({ placement: null });
    const scales: number[] = [];
    let t = AFTER_INTRO;
    for (; t < AFTER_INTRO + FADE_OUT_S - 1e-9; t += step) {
      const pose = stepToy(toy, gone, frame({ t, dt: step }));
      expect(pose, `at ${t - AFTER_INTRO} s`).not.toBeNull();
      expect(pose?.x).toBe(PLACE.x);
      scales.push(pose!.scale);
    }
    expect(stepToy(toy, gone, frame({ t: AFTER_INTRO + FADE_OUT_S, dt: step }))).toBeNull();
    // It shrinks all the way rather than vanishing at full size.
    expect(scales.at(-1)).toBeLessThan(scales[0]! * 0.8);
  });

  it('a toy whose anchor returns while shrinking grows back from where it was', () => {
    const toy = shownToy();
    stepToy(toy, anchor({ placement: null }), frame({ t: AFTER_INTRO }));
    const shrinking = stepToy(toy, anchor({ placement: null }), frame({ t: AFTER_INTRO + 0.1 }))!.scale;
    const back = stepToy(toy, anchor(), frame({ t: AFTER_INTRO + 0.12 }))!.scale;
    expect(back).toBeGreaterThan(shrinking * 0.9);
    expect(toy.leftAt).toBeNull();
  });

  it('fades a new toy in, popping slightly past full size before settling', () => {
    const toy = newToyState('minecraft', 0);
    const scales: number[] = [];
    for (let n = 0; n < 200; n++) scales.push(stepToy(toy, anchor(), frame({ reducedMotion: false }))?.scale ?? 0);
    expect(scales[0]).toBeLessThan(PLACE.size * 0.5);
    expect(Math.max(...scales)).toBeGreaterThan(PLACE.size * 1.04);
    expect(scales.at(-1)).toBeCloseTo(PLACE.size, 1);
  });

  it('grows the toys in one after another from 0.15 s, 0.09 s apart', () => {
    for (const i of [0, 1, 4]) {
      const start = 0.15 + 0.09 * i;
      const toy = { ...newToyState('x', i), vis: 1 };
      expect(stepToy(toy, anchor(), frame({ t: start }))?.scale).toBe(0.0001);
      expect(stepToy(toy, anchor(), frame({ t: start + 0.35 }))?.scale).toBeCloseTo(PLACE.size / 2, 6);
    }
  });

  it('under reduced motion: immediate fades, no intro, bob, sway or turning, but the lean still follows', () => {
    const reduced = frame({ t: 0, reducedMotion: true, pointerX: 1, pointerY: -1 });
    const toy = newToyState('valheim', 3);
    const pose = stepToy(toy, anchor({ turning: true }), reduced);
    expect(pose).toMatchObject({ x: PLACE.x, y: -PLACE.y, scale: PLACE.size });
    expect(pose?.rotationZ).toBeCloseTo(0, 12);
    expect(toy.turn).toBe(0);
    expect(toy.rx).toBeCloseTo(-0.35 * 0.06, 9);
    expect(pose?.rotationY).toBeCloseTo(0.42 + 0.55 * 0.06, 9);
    expect(stepToy(toy, anchor({ placement: null }), reduced)).toBeNull();
  });

  it('bobs and sways with time when motion is allowed', () => {
    const a = stepToy(shownToy(), anchor(), frame({ t: 11 }));
    const b = stepToy(shownToy(), anchor(), frame({ t: 12 }));
    expect(a?.y).not.toBeCloseTo(b?.y ?? 0, 3);
    expect(a?.rotationY).not.toBeCloseTo(b?.rotationY ?? 0, 3);
    expect(Math.abs((a?.y ?? 0) + PLACE.y)).toBeLessThanOrEqual(PLACE.size * 0.035 + 1e-9);
  });

  it('turns an anchor marked to turn at 0.6 rad/s', () => {
    const toy = shownToy();
    for (let n = 0; n < 50; n++) stepToy(toy, anchor({ turning: true }), frame({ dt: 0.02 }));
    expect(toy.turn).toBeCloseTo(0.6, 9);
  });

  it('keeps the last drag step as inertia after release, decaying by 6 % a frame', () => {
    const toy = shownToy();
    toy.dragV = 0.1;
    stepToy(toy, anchor({ dragged: true }), frame());
    expect([toy.drag, toy.dragV]).toEqual([0, 0.1]);
    stepToy(toy, anchor(), frame());
    stepToy(toy, anchor(), frame());
    expect(toy.drag).toBeCloseTo(0.1 + 0.094, 9);
    expect(toy.dragV).toBeCloseTo(0.1 * 0.94 * 0.94, 9);
  });

  it('eases the hover spin toward its target', () => {
    const toy = shownToy();
    toy.spinTarget = 2 * Math.PI;
    stepToy(toy, anchor(), frame());
    expect(toy.spin).toBeCloseTo(2 * Math.PI * 0.07, 9);
  });
});

describe('a toy taking the place of one that leaves', () => {
  it.each([
    ['at the same place', PLACE, true],
    ['half a size away', { ...PLACE, x: PLACE.x + PLACE.size / 2 }, true],
    ['beside it', { ...PLACE, x: PLACE.x + PLACE.size + 1 }, false],
  ])('%s is held off while the other shrinks: %s', (_where, place, held) => {
    const leaving = shownToy();
    stepToy(leaving, anchor({ placement: null }), frame());
    expect(heldOff(place, [leaving])).toBe(held);
  });

  it('grows in only once the leaving toy has gone, so that the two never show together', () => {
    const leaving = shownToy();
    const coming = newToyState('cs2', 1);
    let together = 0;
    let shownAfter = 0;
    for (let n = 0; n < 120; n++) {
      const input = frame({ t: AFTER_INTRO + n / 60 });
      const old = stepToy(leaving, anchor({ placement: null }), input);
      const fresh = stepToy(coming, anchor({ held: heldOff(PLACE, [leaving]) }), input);
      if (old && fresh) together++;
      if (!old && fresh) shownAfter++;
    }
    expect(together).toBe(0);
    expect(shownAfter).toBeGreaterThan(0);
  });

  it('a toy already shown is never held off', () => {
    const toy = shownToy();
    expect(stepToy(toy, anchor({ held: true }), frame())).not.toBeNull();
  });
});

describe('grownIn', () => {
  it('counts a toy as standing for its anchor from half its size on, so the flat emblem may go then', () => {
    const toy = newToyState('rust', 0);
    const sizes: boolean[] = [];
    for (let n = 0; n < 90; n++) sizes.push(grownIn(stepToy(toy, anchor(), frame({ t: n / 60 })), PLACE));
    expect(sizes[0]).toBe(false);
    expect(sizes.at(-1)).toBe(true);
    // Once grown in, it stays so.
    expect(sizes.slice(sizes.indexOf(true))).not.toContain(false);
  });

  it('a toy without an anchor holds nothing back', () => {
    expect(grownIn(null, null)).toBe(true);
  });
});
