import type { ToyState } from './toyMotion';

// Shared pointer state of the overlay: the lean target, hover turns and drag spins. The page
// marks zones with data-toy-hover and data-toy-drag; the toys of a zone are the anchors in it.

// The parts of a pointer event the overlay reads.
export type PointerInput = Pick<PointerEvent, 'clientX' | 'clientY' | 'pointerId' | 'target'>;

interface Drag {
  lastX: number;
  slugs: ReadonlySet<string>;
  pointerId: number;
}

const FULL_TURN = 2 * Math.PI;
const DRAG_RADIANS_PER_PIXEL = 0.012;

export function zoneSlugs(zone: Element): Set<string> {
  const slugs = new Set<string>();
  for (const anchor of zone.querySelectorAll('[data-toy-card]')) {
    slugs.add(anchor.getAttribute('data-toy-card') ?? '');
  }
  return slugs;
}

function nearest(target: EventTarget | null, marker: string): Element | null {
  return target instanceof Element ? target.closest(`[${marker}]`) : null;
}

export class ToyPointer {
  x = 0;
  y = 0;
  private drag: Drag | null = null;
  private lastHoverZone: Element | null = null;

  constructor(
    private readonly toys: ReadonlyMap<string, ToyState>,
    private readonly reducedMotion: boolean,
    private readonly view: { innerWidth: number; innerHeight: number },
  ) {}

  isDragged(slug: string): boolean {
    return this.drag?.slugs.has(slug) ?? false;
  }

  readonly move = (event: PointerInput): void => {
    this.x = (event.clientX / this.view.innerWidth) * 2 - 1;
    this.y = (event.clientY / this.view.innerHeight) * 2 - 1;
    const drag = this.drag;
    if (!drag || event.pointerId !== drag.pointerId) return;
    const step = (event.clientX - drag.lastX) * DRAG_RADIANS_PER_PIXEL;
    drag.lastX = event.clientX;
    for (const slug of drag.slugs) {
      const toy = this.toys.get(slug);
      if (!toy) continue;
      toy.drag += step;
      toy.dragV = step;
    }
  };

  // Entering a hover zone queues one full extra turn; moving within it triggers nothing.
  readonly over = (event: PointerInput): void => {
    const zone = nearest(event.target, 'data-toy-hover');
    if (zone === this.lastHoverZone) return;
    this.lastHoverZone = zone;
    if (!zone || this.reducedMotion) return;
    for (const slug of zoneSlugs(zone)) {
      const toy = this.toys.get(slug);
      if (toy) toy.spinTarget += FULL_TURN;
    }
  };

  readonly down = (event: PointerInput): void => {
    const zone = nearest(event.target, 'data-toy-drag');
    if (zone) this.drag = { lastX: event.clientX, slugs: zoneSlugs(zone), pointerId: event.pointerId };
  };

  readonly up = (event: PointerInput): void => {
    if (this.drag && event.pointerId === this.drag.pointerId) this.drag = null;
  };
}
