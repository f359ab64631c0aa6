// The toy overlay over the built preview's screens, in chromium with software WebGL.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { previewUrl, useBrowser } from './browser';
import {
  NO_WEBGL,
  contextCounts,
  differs,
  fallbackOpacities,
  frames,
  launchChromium,
  screenshotPixels,
  shownAnchors,
  toysMarker,
  trackWebGLContexts,
  waitForToys,
} from './toyProbes';

const CARD = { r: 0x77, g: 0x65, b: 0xff }; // peri-500, the card surface under the anchors

const browser = useBrowser();

async function signedIn(page: Page): Promise<void> {
  await trackWebGLContexts(page);
  await page.addInitScript(() => localStorage.setItem('velto.mock.token', 'preview'));
}

async function signOut(page: Page): Promise<void> {
  await page.getByRole('button', { name: /^(Compte|Account)$/ }).click();
  await page.getByRole('button', { name: /^(Se déconnecter|Sign out)$/ }).click();
}

describe('toy overlay over the preview', { timeout: 120_000 }, () => {
  it.each([
    { screen: 'servers', slugs: ['minecraft', 'valheim'] },
    { screen: 'offers', slugs: ['minecraft', 'cs2'] },
  ])('draws the toys over the $screen cards in view and hides their flat emblems', async ({ screen, slugs }) => {
    const page = await browser.open({ path: `/?tab=${screen}`, beforeLoad: signedIn });
    await waitForToys(page);
    expect(await contextCounts(page)).toEqual({ made: 1, live: 1 });
    await expect.poll(async () => new Set(await fallbackOpacities(page)), { timeout: 5000 }).toEqual(new Set(['0']));

    const anchors = await shownAnchors(page);
    expect(anchors.map((anchor) => anchor.slug)).toEqual(slugs);
    const centres = anchors.map(({ x, y, size }) => ({ x, y, r: Math.round(size / 5) }));
    const radius = Math.min(...centres.map((c) => c.r));
    // Once grown in, every toy covers a good part of the square around its anchor's centre.
    const covered = async () =>
      (await screenshotPixels(page, centres, radius)).map((pixels) => pixels.filter((p) => differs(p, CARD)).length / pixels.length);
    await expect.poll(async () => Math.min(...(await covered())), { timeout: 30_000 }).toBeGreaterThan(0.15);

    // Beside the toys the canvas is transparent: the card shows through unchanged.
    const beside = anchors.map(({ card }) => ({ x: card.left + 8, y: card.top + card.height / 2 }));
    for (const pixels of await screenshotPixels(page, beside, 3)) expect(pixels.filter((p) => differs(p, CARD, 6))).toEqual([]);

    // three.js, the environment and the models were each preloaded once, before their import.
    const preloads = await page.evaluate(() =>
      [...document.querySelectorAll<HTMLLinkElement>('link[rel="modulepreload"]')].map((link) =>
        new URL(link.href).pathname.replace(/-[\w-]{8}\.js$/, '.js'),
      ),
    );
    expect(preloads.sort()).toEqual(['/assets/RoomEnvironment.js', '/assets/models.js', '/assets/three.module.js']);
  });

  it('renders nothing while the document is hidden', async () => {
    const page = await browser.open({ path: '/?tab=servers', beforeLoad: signedIn });
    await waitForToys(page);
    const drawsOver = (hidden: boolean) =>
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
          let left = 10;
          const tick = () => (--left === 0 ? done() : requestAnimationFrame(tick));
          requestAnimationFrame(tick);
        });
        proto.drawElements = original;
        return draws;
      }, hidden);
    expect(await drawsOver(true)).toBe(0);
    expect(await drawsOver(false)).toBeGreaterThan(0);
  });

  it('releases the previous context when the layout switches', async () => {
    const page = await browser.open({ path: '/?tab=servers', beforeLoad: signedIn });
    await waitForToys(page);
    await signOut(page);
    await page.getByRole('tablist', { name: 'Jeux' }).waitFor();
    await page.waitForFunction(() => (window as unknown as { webglContexts: unknown[] }).webglContexts.length === 2, undefined, {
      timeout: 30_000,
    });
    await waitForToys(page);
    expect(await contextCounts(page)).toEqual({ made: 2, live: 1 });
    expect(await page.locator('canvas').count()).toBe(1);
  });

  it('creates nothing for an overlay removed while three.js loads', async () => {
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    const page = await browser.open({
      path: '/?tab=account',
      beforeLoad: async (p) => {
        await signedIn(p);
        await p.route(/three\.module-[\w-]+\.js$/, async (route) => {
          await held;
          await route.continue();
        });
      },
    });
    // The signed-in overlay is waiting for three.js; signing out removes it.
    await signOut(page);
    await page.getByRole('tablist', { name: 'Jeux' }).waitFor();
    expect(await toysMarker(page)).toBeNull();
    release();
    // Only the signed-out layout's overlay goes on to make a context.
    await waitForToys(page);
    await frames(page, 10);
    expect(await contextCounts(page)).toEqual({ made: 1, live: 1 });
  });
});

describe('when the overlay cannot run', { timeout: 120_000 }, () => {
  it.each([
    { name: 'WebGL is disabled', args: NO_WEBGL, failModels: false },
    { name: 'the models module fails to load', args: [], failModels: true },
  ])('keeps the flat emblems visible, silently, when $name', async ({ args, failModels }) => {
    const own = await launchChromium(args);
    try {
      const page = await own.newPage({ viewport: { width: 960, height: 620 } });
      const messages: string[] = [];
      page.on('console', (message) => {
        const text = message.text();
        if (['error', 'warning'].includes(message.type()) && !text.startsWith('Failed to load resource')) messages.push(text);
      });
      page.on('pageerror', (error) => messages.push(error.message));
      await page.addInitScript(() => localStorage.setItem('velto.mock.token', 'preview'));
      if (failModels) await page.route(/models-[\w-]+\.js$/, (route) => route.fulfill({ status: 404, body: '' }));
      const modelsAsked = page.waitForRequest(/models-[\w-]+\.js$/);
      await page.goto(`${previewUrl()}/?tab=offers`);
      await modelsAsked;
      await frames(page, 30);

      expect(await toysMarker(page)).toBeNull();
      expect(new Set(await fallbackOpacities(page))).toEqual(new Set(['1']));
      // The white flat emblems show on the cards.
      const anchors = await shownAnchors(page);
      expect(anchors.map((anchor) => anchor.slug)).toEqual(['minecraft', 'cs2']);
      for (const pixels of await screenshotPixels(page, anchors, 20)) {
        expect(pixels.some((p) => p.r > 230 && p.g > 230 && p.b > 230)).toBe(true);
      }
      expect(messages).toEqual([]);
    } finally {
      await own.close();
    }
  });
});
