import { clamp01, pop, smoothstep } from './easing';

// The per-frame motion of one toy: fading and popping in and out over its anchor, bobbing,
// swaying, leaning toward the pointer, hover turns, drag inertia and continuous turning.
// Kept free of three.js and the DOM so the rules can be checked on their own.

export interface Placement {
  x: number;
  y: number;
  size: number;
}

export interface ToyState {
  slug: string;
  i: number;
  vis: number;
  keep: Placement | null;
  spin: number;
  spinTarget: number;
  drag: number;
  dragV: number;
  turn: number;
  rx: number;
  ry: number;
  // When the anchor went (frame time), and how visible the toy was then; null while anchored.
  leftAt: number | null;
  leftVis: number;
}

export interface FrameInput {
  t: number; // seconds since the loop started
  dt: number; // seconds since the previous processed frame, at most 0.05
  reducedMotion: boolean;
  pointerX: number; // -1 .. 1 across the window
  pointerY: number;
}

export interface AnchorView {
  placement: Placement | null;
  turning: boolean; // the anchor carries data-toy-turn
  dragged: boolean; // the toy is in the drag under way
  // Another toy still shrinks away where this one would show: a hidden toy waits for it.
  held?: boolean;
}

// Where the pivot goes this frame; null hides it.
export interface PivotPose {
  x: number;
  y: number;
  scale: number;
  rotationX: number;
  rotationY: number;
  rotationZ: number;
}

export const MAX_FRAME_STEP = 0.05;
const HIDDEN_BELOW = 0.002;
/** A toy whose anchor has gone shrinks away within this time, whatever the frame rate. */
export const FADE_OUT_S = 0.25;

export function newToyState(slug: string, i: number): ToyState {
  return {
    slug,
    i,
    vis: 0,
    keep: null,
    spin: 0,
    spinTarget: 0,
    drag: 0,
    dragV: 0,
    turn: 0,
    rx: 0,
    ry: 0,
    leftAt: null,
    leftVis: 0,
  };
}

/**
 * Whether a toy stands for its anchor: grown to half its size at least, or with no anchor to
 * stand for. Until then the anchor's flat emblem stays, so that the place is never empty.
 */
export function grownIn(pose: PivotPose | null, placement: Placement | null): boolean {
  return placement === null || (pose !== null && pose.scale >= placement.size / 2);
}

/** Whether a toy placed here would overlap one of the toys still shrinking away. */
export function heldOff(place: Placement, toys: readonly ToyState[]): boolean {
  return toys.some((other) => {
    if (other.leftAt === null || other.vis < HIDDEN_BELOW || !other.keep) return false;
    const reach = (place.size + other.keep.size) / 2;
    return Math.abs(place.x - other.keep.x) < reach && Math.abs(place.y - other.keep.y) < reach;
  });
}

export function stepToy(toy: ToyState, anchor: AnchorView, frame: FrameInput): PivotPose | null {
  const { reducedMotion: reduced, t } = frame;
  const present = anchor.placement !== null;

  // Two toys never share a place: one that has not shown yet waits until the other has gone.
  if (present && anchor.held && toy.vis < HIDDEN_BELOW) return null;

  if (present) {
    toy.leftAt = null;
    toy.vis += (1 - toy.vis) * (reduced ? 1 : 0.09);
  } else {
    // Timed on the frame clock rather than counted in frames: a tab's toys are gone quickly
    // even when a slow machine draws few frames.
    if (toy.leftAt === null) {
      toy.leftAt = t;
      toy.leftVis = toy.vis;
    }
    const left = reduced ? 1 : clamp01((t - toy.leftAt) / FADE_OUT_S);
    toy.vis = toy.leftVis * (1 - left);
    if (toy.vis < HIDDEN_BELOW) return null;
  }

  if (anchor.placement) toy.keep = anchor.placement;
  const place = toy.keep;
  if (!place) return null;

  // The toys grow in one after another, 0.09 s apart, over 0.7 s, from 0.15 s after the start.
  const intro = reduced ? 1 : smoothstep(clamp01((t - 0.15 - 0.09 * toy.i) / 0.7));
  const scale = place.size * intro * Math.max(0, pop(toy.vis));
  const bob = reduced ? 0 : Math.sin(1.1 * t + 1.7 * toy.i) * place.size * 0.035;

  toy.rx += (0.35 * frame.pointerY - toy.rx) * 0.06;
  toy.ry += (0.55 * frame.pointerX - toy.ry) * 0.06;
  toy.spin += (toy.spinTarget - toy.spin) * 0.07;
  if (!anchor.dragged) {
    toy.drag += toy.dragV;
    toy.dragV *= 0.94;
  }
  if (!reduced && anchor.turning) toy.turn += 0.6 * frame.dt;
  const sway = reduced ? 0 : Math.sin(0.6 * t + 2.1 * toy.i) * 0.28;

  return {
    x: place.x,
    y: -(place.y + bob),
    scale: Math.max(scale, 0.0001),
    rotationX: -0.18 + toy.rx,
    rotationY: 0.42 + toy.ry + sway + toy.spin + toy.drag + toy.turn + (1 - toy.vis) * 2.4,
    rotationZ: -0.8 * (1 - intro) - 0.5 * (1 - toy.vis),
  };
}
