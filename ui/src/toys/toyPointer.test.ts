import { beforeEach, describe, expect, it } from 'vitest';
import { newToyState, type ToyState } from './toyMotion';
import { ToyPointer, type PointerInput } from './toyPointer';

const VIEW = { innerWidth: 800, innerHeight: 400 };

function page(): void {
  document.body.innerHTML = `
    <div id="card" data-toy-hover><span id="inside"><div data-toy-card="rust"></div></span></div>
    <div id="tile" data-toy-hover data-toy-drag><div data-toy-card="cs2"></div><b id="grip"></b></div>
    <p id="outside"></p>`;
}

function at(id: string, clientX = 0, pointerId = 1, clientY = 0): PointerInput {
  return { target: document.getElementById(id), clientX, clientY, pointerId };
}

function setup(reducedMotion = false) {
  const toys = new Map<string, ToyState>(['rust', 'cs2'].map((slug, i) => [slug, newToyState(slug, i)]));
  return { toys, pointer: new ToyPointer(toys, reducedMotion, VIEW) };
}

describe('ToyPointer', () => {
  beforeEach(page);

  it('normalises the pointer to the window', () => {
    const { pointer } = setup();
    pointer.move(at('outside', 600, 1, 100));
    expect([pointer.x, pointer.y]).toEqual([0.5, -0.5]);
  });

  it('queues one full turn per entry into a hover zone, none for moves within it', () => {
    const { toys, pointer } = setup();
    for (let n = 0; n < 3; n++) {
      pointer.over(at('card'));
      pointer.over(at('inside'));
      pointer.over(at('outside'));
    }
    expect(toys.get('rust')?.spinTarget).toBeCloseTo(6 * Math.PI, 9);
    expect(toys.get('cs2')?.spinTarget).toBe(0);
  });

  it('gives no hover turn under reduced motion', () => {
    const { toys, pointer } = setup(true);
    pointer.over(at('card'));
    expect(toys.get('rust')?.spinTarget).toBe(0);
  });

  it.each([false, true])('spins the toys of a drag zone with its own pointer only (reduced motion %s)', (reduced) => {
    const { toys, pointer } = setup(reduced);
    pointer.down(at('grip', 100, 7));
    expect(pointer.isDragged('cs2')).toBe(true);
    expect(pointer.isDragged('rust')).toBe(false);
    pointer.move(at('outside', 150, 7));
    pointer.move(at('outside', 400, 8)); // another pointer: ignored
    pointer.move(at('outside', 140, 7));
    const cs2 = toys.get('cs2');
    expect(cs2?.drag).toBeCloseTo(40 * 0.012, 9);
    expect(cs2?.dragV).toBeCloseTo(-10 * 0.012, 9);
    expect(toys.get('rust')?.drag).toBe(0);

    pointer.up(at('outside', 140, 8));
    expect(pointer.isDragged('cs2')).toBe(true);
    pointer.up(at('outside', 140, 7));
    expect(pointer.isDragged('cs2')).toBe(false);
  });

  it('starts no drag outside a drag zone', () => {
    const { toys, pointer } = setup();
    pointer.down(at('card', 10));
    pointer.move(at('card', 90));
    expect([toys.get('rust')?.drag, toys.get('cs2')?.drag]).toEqual([0, 0]);
  });
});
