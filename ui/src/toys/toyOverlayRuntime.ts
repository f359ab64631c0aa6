import type { Group, Object3D, PMREMGenerator, Texture, WebGLRenderer } from 'three';
import { afterNextPaint, framePacer, paintedWithoutCompositor, toyFramesPerSecond } from './toyFramePacing';
import { MAX_FRAME_STEP, grownIn, heldOff, newToyState, stepToy, type Placement, type ToyState } from './toyMotion';
import { ToyPointer } from './toyPointer';
import { whenAnchorsPainted } from './whenAnchorsPainted';

// The overlay's engine: loads three.js and the models on demand, draws every toy over its
// anchor each frame, and releases everything (the WebGL context included) when stopped.
// Any failure on the way leaves the page untouched, so the flat emblems stay visible.

type Three = typeof import('three');

const POINTER_EVENTS = ['pointermove', 'pointerover', 'pointerdown', 'pointerup', 'pointercancel'] as const;

// The context three.js would ask for; asking first lets a missing WebGL fail without a word
// (three.js reports a failed context on the console).
const CONTEXT_ATTRIBUTES: WebGLContextAttributes = {
  alpha: true,
  antialias: true,
  depth: true,
  stencil: false,
  premultipliedAlpha: true,
  preserveDrawingBuffer: false,
  powerPreference: 'default',
  failIfMajorPerformanceCaveat: false,
};

/** A window rectangle in CSS pixels. */
export interface ClipRect {
  left: number;
  top: number;
  right: number;
  bottom: number;
  // The whole panel (not cut to the window) and the radius of its rounded corners.
  panel: { left: number; top: number; right: number; bottom: number; radius: number };
}

export interface FoundAnchor {
  placement: Placement;
  turning: boolean; // the anchor carries data-toy-turn
  // The visible part of the panel that holds the anchor (its nearest `data-toy-clip`
  // ancestor); null when none holds it.
  clip: ClipRect | null;
}

// A panel's corners are drawn by its style and never change: read them once.
const cornerRadii = new WeakMap<Element, number>();
function cornerRadius(panel: Element): number {
  let radius = cornerRadii.get(panel);
  if (radius === undefined) {
    radius = parseFloat(getComputedStyle(panel).borderTopLeftRadius) || 0;
    cornerRadii.set(panel, radius);
  }
  return radius;
}

// The panel's rectangle cut to the window, and the panel itself with its rounded corners.
function clipOf(anchor: Element): ClipRect | null {
  const panel = anchor.closest('[data-toy-clip]');
  if (!panel) return null;
  const rect = panel.getBoundingClientRect();
  return {
    left: Math.max(rect.left, 0),
    top: Math.max(rect.top, 0),
    right: Math.min(rect.right, window.innerWidth),
    bottom: Math.min(rect.bottom, window.innerHeight),
    panel: { left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom, radius: cornerRadius(panel) },
  };
}

// The first anchor of the slug in document order that has a width, placed in window
// coordinates (transforms included): its centre and the smaller of its sides.
export function findAnchor(slug: string, root: ParentNode = document): FoundAnchor | null {
  for (const anchor of root.querySelectorAll(`[data-toy-card="${slug}"]`)) {
    const rect = anchor.getBoundingClientRect();
    if (rect.width > 0) {
      return {
        placement: {
          x: rect.left + rect.width / 2,
          y: rect.top + rect.height / 2,
          size: Math.min(rect.width, rect.height),
        },
        turning: anchor.hasAttribute('data-toy-turn'),
        clip: clipOf(anchor),
      };
    }
  }
  return null;
}

interface Toy {
  state: ToyState;
  pivot: Group;
  // Where the toy may draw; kept while it shrinks away after its anchor went.
  clip: ClipRect | null;
  // How far the model reaches from its pivot, in units of its anchor's size, at the pop's
  // largest scale and however it turns.
  reach: number;
}

/** A part of the window in whole CSS pixels. */
export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** What a shown toy can cover: the square around its anchor that it reaches, cut to its panel. */
export interface ToyExtent {
  x: number; // the anchor's centre in window coordinates
  y: number;
  size: number; // the anchor's size
  reach: number; // in units of `size`
  clip: ClipRect | null;
}

// The pop overshoots the anchor's size by a little over 5 %, and the toys bob by 3.5 % of it.
const POP_OVERSHOOT = 1.06;
const BOB = 0.035;

/**
 * The part of the window the overlay needs to cover: the union of what the shown toys can reach,
 * each cut to its panel (or to the window, when no panel holds it), rounded out to whole pixels.
 * Null when no toy shows. Where the page is painted without the compositor, every frame of the
 * canvas has the page beneath it painted again, so the canvas covers only this box.
 */
export function drawingBox(extents: readonly ToyExtent[], windowWidth: number, windowHeight: number): Box | null {
  let left = Infinity;
  let top = Infinity;
  let right = -Infinity;
  let bottom = -Infinity;
  for (const { x, y, size, reach, clip } of extents) {
    const half = size * reach * POP_OVERSHOOT + 2;
    const lift = size * BOB;
    const limit = clip ?? { left: 0, top: 0, right: windowWidth, bottom: windowHeight };
    const l = Math.max(x - half, limit.left, 0);
    const t = Math.max(y - half - lift, limit.top, 0);
    const r = Math.min(x + half, limit.right, windowWidth);
    const b = Math.min(y + half + lift, limit.bottom, windowHeight);
    if (r <= l || b <= t) continue;
    left = Math.min(left, l);
    top = Math.min(top, t);
    right = Math.max(right, r);
    bottom = Math.max(bottom, b);
  }
  if (right <= left || bottom <= top) return null;
  const boxLeft = Math.floor(left);
  const boxTop = Math.floor(top);
  return { left: boxLeft, top: boxTop, width: Math.ceil(right) - boxLeft, height: Math.ceil(bottom) - boxTop };
}

// How far a model reaches from its origin however it turns: its bounding sphere, from the origin.
function reachOf(three: Three, model: Object3D): number {
  const sphere = new three.Box3().setFromObject(model).getBoundingSphere(new three.Sphere());
  return sphere.isEmpty() ? 1 : sphere.center.length() + sphere.radius;
}

function createRenderer(three: Three, canvas: HTMLCanvasElement, antialias: boolean): WebGLRenderer | null {
  const context = canvas.getContext('webgl2', { ...CONTEXT_ATTRIBUTES, antialias });
  if (!context) return null;
  try {
    return new three.WebGLRenderer({ canvas, context, alpha: true, antialias });
  } catch {
    return null;
  }
}

// The rounded box a toy may draw in, shared by every toy material: the scissor box cuts to the
// panel's rectangle, and the fragment shader drops what lies outside its rounded corners.
interface RoundedClip {
  toyClipBox: { value: import('three').Vector4 }; // left, bottom, right, top in drawing-buffer pixels
  toyClipRadius: { value: number };
}

const ROUNDED_CLIP_TEST = `uniform vec4 toyClipBox;
uniform float toyClipRadius;
void main() {
  vec2 toyClipCorner = abs(gl_FragCoord.xy - 0.5 * (toyClipBox.xy + toyClipBox.zw))
    - 0.5 * (toyClipBox.zw - toyClipBox.xy) + toyClipRadius;
  if (length(max(toyClipCorner, 0.0)) > toyClipRadius) discard;
`;

function clipToRoundedBox(root: Object3D, clip: RoundedClip): void {
  const patched = new Set<import('three').Material>();
  root.traverse((node) => {
    const material = (node as Partial<import('three').Mesh>).material;
    for (const m of Array.isArray(material) ? material : material ? [material] : []) {
      if (patched.has(m)) continue;
      patched.add(m);
      m.onBeforeCompile = (shader) => {
        shader.uniforms.toyClipBox = clip.toyClipBox;
        shader.uniforms.toyClipRadius = clip.toyClipRadius;
        shader.fragmentShader = shader.fragmentShader.replace('void main() {', ROUNDED_CLIP_TEST);
      };
      m.customProgramCacheKey = () => 'toy-rounded-clip';
    }
  });
}

// The room's prefiltered radiance map. The generator's blur target, materials and planes serve
// only to build it, so they go at once rather than living as long as the overlay.
function buildEnvironment(
  three: Three,
  renderer: WebGLRenderer,
  RoomEnvironment: typeof import('three/examples/jsm/environments/RoomEnvironment.js').RoomEnvironment,
): Texture {
  const generator: PMREMGenerator = new three.PMREMGenerator(renderer);
  const room = new RoomEnvironment();
  try {
    return generator.fromScene(room, 0.04).texture;
  } finally {
    room.dispose();
    generator.dispose();
  }
}

function disposeScene(root: Object3D): void {
  root.traverse((node) => {
    const mesh = node as Partial<import('three').Mesh>;
    mesh.geometry?.dispose();
    const material = mesh.material;
    if (Array.isArray(material)) material.forEach((m) => m.dispose());
    else material?.dispose();
  });
}

// Hidden this long, the overlay gives back its WebGL context, scene and buffers, which the
// page would otherwise hold all the while the window sits hidden; shown again it builds them
// anew from the modules already loaded (the flat emblems show meanwhile). A quick hide and show
// keeps them.
export const RELEASE_AFTER_HIDDEN_MS = 10_000;

export function startToyOverlay(canvas: HTMLCanvasElement): () => void {
  const removed = new AbortController();
  let stopRunning: (() => void) | null = null;
  let releaseTimer: ReturnType<typeof setTimeout> | undefined;

  void (async () => {
    await whenAnchorsPainted(document.body, removed.signal);
    if (removed.signal.aborted) return;
    let three: Three;
    let room: typeof import('three/examples/jsm/environments/RoomEnvironment.js');
    let models: typeof import('./models');
    try {
      three = await import('three');
      room = await import('three/examples/jsm/environments/RoomEnvironment.js');
      models = await import('./models');
    } catch {
      return;
    }
    if (removed.signal.aborted) return;
    const build = (): void => {
      stopRunning ??= run(canvas, three, room.RoomEnvironment, models);
    };
    build();
    if (!stopRunning) return; // no WebGL here: nothing to release or build again
    // A canvas keeps its one context for good: released, it is lost, and shown again it is
    // restored (a lost context may be restored only when its loss was not left to default).
    const context = canvas.getContext('webgl2');
    const loss = context?.getExtension('WEBGL_lose_context');
    if (!context || !loss) return;
    canvas.addEventListener('webglcontextlost', (event) => event.preventDefault(), { signal: removed.signal });
    canvas.addEventListener('webglcontextrestored', () => document.hidden || build(), { signal: removed.signal });
    const release = (): void => {
      stopRunning?.();
      stopRunning = null;
    };
    // Shown again after the release, the window's first frame comes before the context and the
    // scene: building them takes the page's thread for a while on software GL, and the flat
    // emblems stand in meanwhile.
    const restoreWhenShown = (): void => {
      if (!document.hidden && context.isContextLost()) loss.restoreContext();
    };
    document.addEventListener(
      'visibilitychange',
      () => {
        clearTimeout(releaseTimer);
        if (document.hidden) releaseTimer = setTimeout(release, RELEASE_AFTER_HIDDEN_MS);
        else if (context.isContextLost()) afterNextPaint(restoreWhenShown, removed.signal);
        else build();
      },
      { signal: removed.signal },
    );
  })();

  return () => {
    removed.abort();
    clearTimeout(releaseTimer);
    stopRunning?.();
    stopRunning = null;
  };
}

function run(
  canvas: HTMLCanvasElement,
  three: Three,
  RoomEnvironment: typeof import('three/examples/jsm/environments/RoomEnvironment.js').RoomEnvironment,
  models: typeof import('./models'),
): (() => void) | null {
  const painted = paintedWithoutCompositor();
  const renderer = createRenderer(three, canvas, !painted);
  if (!renderer) return null;

  const scene = new three.Scene();
  try {
    renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, 2));
    renderer.toneMapping = three.ACESFilmicToneMapping;
    renderer.toneMappingExposure = 1.15;
    scene.environment = buildEnvironment(three, renderer, RoomEnvironment);
    scene.environmentIntensity = 0.75;
  } catch {
    release(renderer);
    return null;
  }

  const key = new three.DirectionalLight('#ffffff', 2.4);
  key.position.set(-0.6, 1, 1.2);
  const fill = new three.DirectionalLight('#a093ff', 1.6);
  fill.position.set(1, -0.4, 0.6);
  scene.add(key, fill);

  // One scene unit is one CSS pixel: x is the window x, y is minus the window y.
  const camera = new three.OrthographicCamera(0, 1, 0, -1, -4000, 4000);
  camera.position.z = 1000;
  // Each toy is drawn on its own, cut to its panel.
  renderer.autoClear = false;

  const built = models.buildToys();
  const roundedClip: RoundedClip = { toyClipBox: { value: new three.Vector4() }, toyClipRadius: { value: 0 } };
  const reducedMotion = window.matchMedia?.('(prefers-reduced-motion: reduce)').matches ?? false;
  const toys: Toy[] = models.TOY_SLUGS.map((slug, i) => {
    const pivot = new three.Group();
    pivot.visible = false;
    const model = built.get(slug);
    if (model) pivot.add(model);
    scene.add(pivot);
    return { state: newToyState(slug, i), pivot, clip: null, reach: model ? reachOf(three, model) : 1 };
  });
  clipToRoundedBox(scene, roundedClip);

  const pointer = new ToyPointer(new Map(toys.map((toy) => [toy.state.slug, toy.state])), reducedMotion, window);
  const handlers = {
    pointermove: pointer.move,
    pointerover: pointer.over,
    pointerdown: pointer.down,
    pointerup: pointer.up,
    pointercancel: pointer.up,
  } satisfies Record<(typeof POINTER_EVENTS)[number], (event: PointerEvent) => void>;
  for (const type of POINTER_EVENTS) window.addEventListener(type, handlers[type], { passive: true });

  // The canvas covers `box`; one scene unit stays one CSS pixel of the window.
  let box: Box = { left: 0, top: 0, width: canvas.clientWidth, height: canvas.clientHeight };
  const fit = (next: Box): void => {
    box = next;
    if (painted)
      Object.assign(canvas.style, {
        left: `${next.left}px`,
        top: `${next.top}px`,
        right: 'auto',
        bottom: 'auto',
        width: `${next.width}px`,
        height: `${next.height}px`,
      });
    renderer.setSize(next.width, next.height, false);
    camera.left = next.left;
    camera.right = next.left + next.width;
    camera.top = -next.top;
    camera.bottom = -(next.top + next.height);
    camera.updateProjectionMatrix();
  };
  const sameBox = (a: Box, b: Box): boolean =>
    a.left === b.left && a.top === b.top && a.width === b.width && a.height === b.height;
  // Composited, the canvas covers the window and follows its size; painted, each frame sizes it.
  const sizeWatch = new ResizeObserver(() => {
    if (!painted) fit({ left: 0, top: 0, width: canvas.clientWidth, height: canvas.clientHeight });
  });
  sizeWatch.observe(canvas);
  fit(box);

  const started = performance.now();
  let previous = started;
  let frame = 0;
  const due = framePacer(toyFramesPerSecond(painted));
  const draw = (now: number): void => {
    frame = requestAnimationFrame(draw);
    // A frame that still comes while hidden draws nothing.
    if (document.hidden || !due(now)) return;
    const t = (now - started) / 1000;
    const dt = Math.min(Math.max(now - previous, 0) / 1000, MAX_FRAME_STEP);
    previous = now;
    const input = { t, dt, reducedMotion, pointerX: pointer.x, pointerY: pointer.y };
    const states = toys.map((toy) => toy.state);
    // The toys whose anchor has gone step first, so that a toy coming in at the same place
    // sees them leaving in this very frame.
    const found = toys.map((toy) => ({ toy, anchor: findAnchor(toy.state.slug) }));
    found.sort((a, b) => Number(a.anchor !== null) - Number(b.anchor !== null));
    let allGrown = true;
    for (const { toy, anchor } of found) {
      const { state, pivot } = toy;
      if (anchor) toy.clip = anchor.clip;
      const placement = anchor?.placement ?? null;
      const pose = stepToy(
        state,
        {
          placement,
          turning: anchor?.turning ?? false,
          dragged: pointer.isDragged(state.slug),
          held: placement !== null && heldOff(placement, states),
        },
        input,
      );
      if (!grownIn(pose, placement)) allGrown = false;
      pivot.visible = pose !== null;
      if (!pose) continue;
      pivot.position.set(pose.x, pose.y, 0);
      pivot.scale.setScalar(pose.scale);
      pivot.rotation.set(pose.rotationX, pose.rotationY, pose.rotationZ);
    }
    if (painted) {
      const extents = toys
        .filter((toy) => toy.pivot.visible && toy.state.keep)
        .map((toy) => ({ ...toy.state.keep!, reach: toy.reach, clip: toy.clip }));
      const next = drawingBox(extents, window.innerWidth, window.innerHeight);
      if (next && !sameBox(next, box)) fit(next);
    }
    drawClipped(renderer, scene, camera, toys, box, roundedClip);
    if (allGrown) markDrawn();
  };
  // A hidden window draws nothing, so the loop stops rather than waking the page each frame;
  // the first frame after showing again takes a normal step (dt is capped).
  const followVisibility = (): void => {
    cancelAnimationFrame(frame);
    frame = document.hidden ? 0 : requestAnimationFrame(draw);
  };
  // The flat emblems give way once the toys stand in their place (at once while the page is
  // hidden: nobody sees the change, and the first showing then finds the toys).
  let drawn = false;
  function markDrawn(): void {
    if (drawn) return;
    drawn = true;
    document.documentElement.dataset.toys = 'on';
  }
  document.addEventListener('visibilitychange', followVisibility);
  followVisibility();
  if (document.hidden) {
    // Started unseen: the toys are already in when the window first shows.
    for (const toy of toys) toy.state.vis = 1;
    markDrawn();
  }

  return () => {
    document.removeEventListener('visibilitychange', followVisibility);
    cancelAnimationFrame(frame);
    sizeWatch.disconnect();
    for (const type of POINTER_EVENTS) window.removeEventListener(type, handlers[type]);
    delete document.documentElement.dataset.toys;
    scene.environment?.dispose();
    disposeScene(scene);
    release(renderer);
  };
}

// Draws each shown toy alone, inside its panel (scissor box, in CSS pixels from the canvas's
// bottom edge, then the rounded corners in the shader), so that no toy spills over the title
// bar or out of its panel's rounded edge. The canvas covers `box` of the window.
function drawClipped(
  renderer: WebGLRenderer,
  scene: import('three').Scene,
  camera: import('three').Camera,
  toys: Toy[],
  box: Box,
  roundedClip: RoundedClip,
): void {
  const ratio = renderer.getPixelRatio();
  // Window coordinates into the canvas's: x from its left edge, y up from its bottom edge.
  const x = (windowX: number): number => windowX - box.left;
  const y = (windowY: number): number => box.top + box.height - windowY;
  renderer.setScissorTest(false);
  renderer.clear();
  const shown = toys.filter((toy) => toy.pivot.visible);
  for (const toy of shown) {
    for (const other of shown) other.pivot.visible = other === toy;
    const clip = toy.clip;
    if (clip) {
      if (clip.right <= clip.left || clip.bottom <= clip.top) continue;
      renderer.setScissorTest(true);
      renderer.setScissor(x(clip.left), y(clip.bottom), clip.right - clip.left, clip.bottom - clip.top);
      const { panel } = clip;
      roundedClip.toyClipBox.value.set(x(panel.left) * ratio, y(panel.bottom) * ratio, x(panel.right) * ratio, y(panel.top) * ratio);
      roundedClip.toyClipRadius.value = panel.radius * ratio;
    } else {
      renderer.setScissorTest(false);
      roundedClip.toyClipBox.value.set(-1e6, -1e6, 1e6, 1e6);
      roundedClip.toyClipRadius.value = 0;
    }
    renderer.render(scene, camera);
  }
  for (const toy of shown) toy.pivot.visible = true;
  renderer.setScissorTest(false);
}

// Frees the GPU context at once rather than whenever the canvas is collected: a new overlay
// with its own context follows every switch of layout.
function release(renderer: WebGLRenderer): void {
  renderer.dispose();
  renderer.forceContextLoss();
}
