// Easing curves shared by the toy overlay's per-frame motion.

export function clamp01(x: number): number {
  return x < 0 ? 0 : x > 1 ? 1 : x;
}

export function smoothstep(x: number): number {
  return x * x * (3 - 2 * x);
}

// Rises from 0 at v = 0, overshoots to about 1.053 near v = 0.636 and settles at 1 for v = 1,
// so a toy that fades in pops slightly past its full size.
export function pop(v: number): number {
  const d = v - 1;
  return 1 + 2.2 * d * d * d + 1.2 * d * d;
}
