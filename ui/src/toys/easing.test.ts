import { describe, expect, it } from 'vitest';
import { clamp01, pop, smoothstep } from './easing';

describe('easing', () => {
  it.each([
    [0, 0],
    [0.636, 1.053],
    [1, 1],
  ])('pop(%f) is about %f', (v, expected) => {
    expect(pop(v)).toBeCloseTo(expected, 3);
  });

  it('pop peaks near 0.636, slightly past full size', () => {
    let peakAt = 0;
    for (let v = 0; v <= 1; v += 0.001) if (pop(v) > pop(peakAt)) peakAt = v;
    expect(peakAt).toBeCloseTo(0.636, 2);
    expect(pop(peakAt)).toBeGreaterThan(1.05);
  });

  it.each([
    [-0.5, 0, 0],
    [0, 0, 0],
    [0.5, 0.5, 0.5],
    [1, 1, 1],
    [2, 1, 1],
  ])('clamp01(%f) = %f and smoothstep of it = %f', (x, clamped, eased) => {
    expect(clamp01(x)).toBe(clamped);
    expect(smoothstep(clamp01(x))).toBe(eased);
  });
});
