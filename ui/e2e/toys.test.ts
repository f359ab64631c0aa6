// The toy overlay in chromium with software WebGL, on a page of anchors built like the
// application (the interface's Vite configuration, the on-demand chunks, the style sheet).
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  NO_WEBGL,
  contextCounts,
  launchChromium,
  screenshotPixels,
  serveToysPage,
  toysMarker,
  trackWebGLContexts,
  type Rgba,
  type ServedPage,
} from './toys-page/harness';

const SLUGS = ['minecraft', 'cs2', 'rust', 'valheim', 'palworld'];
const CARD = { r: 0x77, g: 0x65, b: 0xff }; // peri-500, the cards' surface
const WINDOW = { r: 0x08, g: 0x08, b: 0x0b }; // night-950, the page background

let served: ServedPage;
let browser: Browser;

beforeAll(async () => {
  served = await serveToysPage();
  browser = await launchChromium();
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await served?.close();
});

async function openPage(query = '', into: Browser = browser): Promise<Page> {
  const page = await into.newPage({ viewport: { width: 1280, height: 720 } });
  await trackWebGLContexts(page);
  await page.goto(`${served.url}?${query}`);
  return page;
}

function waitForToys(page: Page, state: 'on' | null = 'on'): Promise<unknown> {
  return page.waitForFunction((s) => document.documentElement.getAttribute('data-toys') === s, state, { timeout: 30_000 });
}

function differs(pixel: Rgba, colour: { r: number; g: number; b: number }): boolean {
  return Math.max(Math.abs(pixel.r - colour.r), Math.abs(pixel.g - colour.g), Math.abs(pixel.b - colour.b)) > 40;
}

function anchorCentres(page: Page) {
  return page.evaluate((slugs) => {
    return slugs.map((slug) => {
      const rect = document.querySelector(`[data-toy-card="${slug}"]`)!.getBoundingClientRect();
      return { x: rect.left + rect.width / 2, y: rect.top + rect.height / 2, size: rect.width };
    });
  }, SLUGS);
}

function fallbackOpacities(page: Page): Promise<string[]> {
  return page.evaluate(() => [...document.querySelectorAll('.toy-fallback')].map((emblem) => getComputedStyle(emblem).opacity));
}

// Lets the page run a number of animation frames.
function frames(page: Page, count: number): Promise<void> {
  return page.evaluate(
    (n) => new Promise<void>((done) => {
      const tick = (left: number) => (left === 0 ? done() : requestAnimationFrame(() => tick(left - 1)));
      tick(n);
    }),
    count,
  );
}

describe('toy overlay in chromium', { timeout: 90_000 }, () => {
  it('draws every toy over its anchor, hides the flat emblems and leaves the rest of the window clear', async () => {
    const page = await openPage();
    await waitForToys(page);
    expect(await contextCounts(page)).toEqual({ made: 1, live: 1 });
    await expect.poll(() => fallbackOpacities(page), { timeout: 5000 }).toEqual(SLUGS.map(() => '0'));

    const centres = await anchorCentres(page);
    const covered = async () => {
      const samples = await screenshotPixels(page, centres, 30);
      return samples.map((pixels) => pixels.filter((pixel) => differs(pixel, CARD)).length / pixels.length);
    };
    // Each toy fills a good part of the square around its anchor's centre once it has grown in.
    await expect.poll(async () => Math.min(...(await covered())), { timeout: 20_000 }).toBeGreaterThan(0.2);

    const [corner] = await screenshotPixels(page, [{ x: 6, y: 710 }], 4);
    expect(corner?.every((pixel) => !differs(pixel, WINDOW))).toBe(true);

    // Each on-demand module was preloaded once: the environment and the models each with three.js.
    const preloads = await page.evaluate(() =>
      [...document.querySelectorAll<HTMLLinkElement>('link[rel="modulepreload"]')].map((link) =>
        new URL(link.href).pathname.replace(/-[\w-]{8}\.js$/, '.js'),
      ),
    );
    expect(preloads.sort()).toEqual(['/assets/RoomEnvironment.js', '/assets/models.js', '/assets/three.module.js']);
    await page.close();
  });

  it('renders nothing while the document is hidden', async () => {
    const page = await openPage();
    await waitForToys(page);
    const drawsOver = async (hidden: boolean) =>
      page.evaluate(async (hide) => {
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => hide });
        const proto = WebGL2RenderingContext.prototype;
        const original = proto.drawElements;
        let draws = 0;
        proto.drawElements = function (...args: Parameters<typeof original>) {
          draws++;
          return original.apply(this, args);
        };
        await new Promise<void>((done) => {
          let left = 20;
          const tick = () => (--left === 0 ? done() : requestAnimationFrame(tick));
          requestAnimationFrame(tick);
        });
        proto.drawElements = original;
        return draws;
      }, hidden);
    expect(await drawsOver(true)).toBe(0);
    expect(await drawsOver(false)).toBeGreaterThan(0);
    await page.close();
  });

  it('creates nothing when the overlay is removed while three.js loads', async () => {
    const page = await (await browser.newContext({ viewport: { width: 1280, height: 720 } })).newPage();
    await trackWebGLContexts(page);
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    await page.route(/three\.module-[\w-]+\.js$/, async (route) => {
      await held;
      await route.continue();
    });
    const threeRequested = page.waitForRequest(/three\.module-/);
    await page.goto(served.url);
    await threeRequested;

    await page.evaluate(() => (window as unknown as { toyPage: { setLayout(l: string): void } }).toyPage.setLayout('none'));
    const modelsLoaded = page.waitForResponse(/models-[\w-]+\.js$/);
    release();
    await modelsLoaded;
    await frames(page, 30);

    expect(await toysMarker(page)).toBeNull();
    expect(await contextCounts(page)).toEqual({ made: 0, live: 0 });
    await page.context().close();
  });

  it('releases the previous context when the layout switches', async () => {
    const page = await openPage();
    await waitForToys(page);
    await page.evaluate(() => (window as unknown as { toyPage: { setLayout(l: string): void } }).toyPage.setLayout('signed-in'));
    await page.waitForFunction(() => (window as unknown as { webglContexts: unknown[] }).webglContexts.length === 2);
    await waitForToys(page);
    expect(await contextCounts(page)).toEqual({ made: 2, live: 1 });
    expect(await page.locator('canvas').count()).toBe(1);

    await page.evaluate(() => (window as unknown as { toyPage: { setLayout(l: string): void } }).toyPage.setLayout('none'));
    await waitForToys(page, null);
    expect(await contextCounts(page)).toEqual({ made: 2, live: 0 });
    await page.close();
  });
});

describe('when the overlay cannot run', { timeout: 90_000 }, () => {
  it.each([
    { name: 'WebGL is disabled', args: NO_WEBGL, failModels: false },
    { name: 'the models module fails to load', args: undefined, failModels: true },
  ])('keeps the flat emblems visible, silently, when $name', async ({ args, failModels }) => {
    const own = await launchChromium(args);
    try {
      const page = await own.newPage({ viewport: { width: 1280, height: 720 } });
      const messages: string[] = [];
      page.on('console', (message) => {
        const text = message.text();
        if (['error', 'warning'].includes(message.type()) && !text.startsWith('Failed to load resource')) messages.push(text);
      });
      page.on('pageerror', (error) => messages.push(error.message));
      if (failModels) await page.route(/models-[\w-]+\.js$/, (route) => route.fulfill({ status: 404, body: '' }));
      const modelsAsked = page.waitForRequest(/models-[\w-]+\.js$/);
      await page.goto(served.url);
      await modelsAsked;
      await frames(page, 30);

      expect(await toysMarker(page)).toBeNull();
      expect(await fallbackOpacities(page)).toEqual(SLUGS.map(() => '1'));
      const centres = await anchorCentres(page);
      // The white flat emblems show on the cards.
      const samples = await screenshotPixels(page, centres, 30);
      for (const pixels of samples) expect(pixels.some((pixel) => pixel.r > 230 && pixel.g > 230 && pixel.b > 230)).toBe(true);
      expect(messages).toEqual([]);
    } finally {
      await own.close();
    }
  });
});
