// Probes for the toy overlay's browser tests: live WebGL contexts, the data-toys marker, and
// screenshot pixels decoded by the browser itself.
import { chromium, type Browser, type Page } from 'playwright-core';

export const NO_WEBGL = ['--disable-webgl', '--disable-3d-apis'];

export function launchChromium(args: string[]): Promise<Browser> {
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args });
}

// Keeps every WebGL context the page creates, so a test can count the ones still alive.
export async function trackWebGLContexts(page: Page): Promise<void> {
  await page.addInitScript(() => {
    const made: WebGL2RenderingContext[] = [];
    Object.assign(window, { webglContexts: made });
    // Called below with the canvas as `this`, as the page would.
    // eslint-disable-next-line @typescript-eslint/unbound-method
    const original = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (this: HTMLCanvasElement, ...args: unknown[]) {
      const context = (original as (...a: unknown[]) => unknown).apply(this, args);
      if (context && (args[0] === 'webgl2' || args[0] === 'webgl') && !made.includes(context as WebGL2RenderingContext)) {
        made.push(context as WebGL2RenderingContext);
      }
      return context;
    } as typeof original;
  });
}

export function contextCounts(page: Page): Promise<{ made: number; live: number }> {
  return page.evaluate(() => {
    const made = (window as unknown as { webglContexts: WebGL2RenderingContext[] }).webglContexts;
    return { made: made.length, live: made.filter((gl) => !gl.isContextLost()).length };
  });
}

// Counts the GPU objects of each kind that the page's WebGL 2 contexts create and delete, so a
// test can see what the overlay keeps alive.
export async function trackGpuObjects(page: Page): Promise<void> {
  await page.addInitScript(() => {
    const live: Record<string, number> = {};
    Object.assign(window, { gpuObjects: live });
    const proto = WebGL2RenderingContext.prototype as unknown as Record<string, (...args: unknown[]) => unknown>;
    for (const kind of ['Framebuffer', 'Renderbuffer', 'Texture', 'Buffer']) {
      live[kind] = 0;
      const create = proto[`create${kind}`];
      const remove = proto[`delete${kind}`];
      if (!create || !remove) continue;
      proto[`create${kind}`] = function (this: unknown, ...args: unknown[]) {
        const made = create.apply(this, args);
        if (made) live[kind] = (live[kind] ?? 0) + 1;
        return made;
      };
      proto[`delete${kind}`] = function (this: unknown, ...args: unknown[]) {
        if (args[0]) live[kind] = (live[kind] ?? 0) - 1;
        return remove.apply(this, args);
      };
    }
  });
}

export function liveGpuObjects(page: Page): Promise<Record<string, number>> {
  return page.evaluate(() => ({ ...(window as unknown as { gpuObjects: Record<string, number> }).gpuObjects }));
}

export function toysMarker(page: Page): Promise<string | null> {
  return page.evaluate(() => document.documentElement.getAttribute('data-toys'));
}

// Software WebGL on a busy two-core machine can take a long while to build the environment map.
export function waitForToys(page: Page, state: 'on' | null = 'on'): Promise<unknown> {
  return page.waitForFunction((s) => document.documentElement.getAttribute('data-toys') === s, state, { timeout: 90_000 });
}

export function fallbackOpacities(page: Page): Promise<string[]> {
  return page.evaluate(() => [...document.querySelectorAll('.toy-fallback')].map((emblem) => getComputedStyle(emblem).opacity));
}

// Lets the page run a number of animation frames.
export function frames(page: Page, count: number): Promise<void> {
  return page.evaluate(
    (n) =>
      new Promise<void>((done) => {
        const tick = (left: number) => (left === 0 ? done() : requestAnimationFrame(() => tick(left - 1)));
        tick(n);
      }),
    count,
  );
}

export interface Box {
  x: number;
  y: number;
  size: number;
}

// The anchors the overlay draws on: the first of each slug with a width, within the window.
export function shownAnchors(page: Page): Promise<(Box & { slug: string; card: { left: number; top: number; height: number } })[]> {
  return page.evaluate(() => {
    const seen = new Set<string>();
    const found = [];
    for (const anchor of document.querySelectorAll<HTMLElement>('[data-toy-card]')) {
      const slug = anchor.dataset.toyCard ?? '';
      const rect = anchor.getBoundingClientRect();
      if (rect.width === 0 || seen.has(slug)) continue;
      seen.add(slug);
      const card = (anchor.closest('.peri-card') ?? anchor).getBoundingClientRect();
      if (rect.bottom > innerHeight || rect.right > innerWidth) continue;
      found.push({ slug, x: rect.left + rect.width / 2, y: rect.top + rect.height / 2, size: rect.width, card: { left: card.left, top: card.top, height: card.height } });
    }
    return found;
  });
}

export interface Rgba {
  r: number;
  g: number;
  b: number;
  a: number;
}

export function differs(pixel: Rgba, colour: { r: number; g: number; b: number }, by = 40): boolean {
  return Math.max(Math.abs(pixel.r - colour.r), Math.abs(pixel.g - colour.g), Math.abs(pixel.b - colour.b)) > by;
}

// The pixels of a square of the given radius around each point of a screenshot.
export async function screenshotPixels(page: Page, points: { x: number; y: number }[], radius: number): Promise<Rgba[][]> {
  const png = (await page.screenshot()).toString('base64');
  return page.evaluate(
    async ({ png, points, radius }) => {
      const image = new Image();
      image.src = `data:image/png;base64,${png}`;
      await image.decode();
      const canvas = document.createElement('canvas');
      canvas.width = image.width;
      canvas.height = image.height;
      const context = canvas.getContext('2d', { willReadFrequently: true });
      if (!context) throw new Error('no 2d context');
      context.drawImage(image, 0, 0);
      return points.map(({ x, y }) => {
        const data = context.getImageData(Math.round(x - radius), Math.round(y - radius), 2 * radius, 2 * radius).data;
        const pixels = [];
        for (let i = 0; i < data.length; i += 4) pixels.push({ r: data[i]!, g: data[i + 1]!, b: data[i + 2]!, a: data[i + 3]! });
        return pixels;
      });
    },
    { png, points, radius },
  );
}
