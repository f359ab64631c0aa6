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
  liveGpuObjects,
  screenshotPixels,
  shownAnchors,
  toysMarker,
  trackGpuObjects,
  trackWebGLContexts,
  waitForToys,
} from './toyProbes';

const CARD = { r: 0x65, g: 0x52, b: 0xf0 }; // peri-600, the card surface under the anchors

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

  it('puts a toy on the first anchor of its game that has a width, and follows it when that one goes', async () => {
    const page = await browser.open({ path: '/?tab=servers', beforeLoad: signedIn });
    await waitForToys(page);
    const spot = { x: 128, y: 330, size: 120 }; // the navigation column's empty middle
    const [before] = await screenshotPixels(page, [spot], 40);
    const ground = before?.[0];
    if (!ground) throw new Error('no pixels');
    expect(before?.filter((p) => differs(p, ground, 6))).toEqual([]);
    const coveredAt = async (point: { x: number; y: number }, base: { r: number; g: number; b: number }) => {
      const [pixels = []] = await screenshotPixels(page, [point], 24);
      return pixels.filter((p) => differs(p, base)).length / pixels.length;
    };

    // A minecraft anchor that is not displayed comes first, a displayed one comes last.
    await page.evaluate((at) => {
      const make = (style: string) => {
        const anchor = document.createElement('div');
        anchor.dataset.toyCard = 'minecraft';
        anchor.setAttribute('style', style);
        return anchor;
      };
      const hidden = document.createElement('div');
      hidden.style.display = 'none';
      hidden.append(make('width: 90px; height: 90px'));
      document.body.prepend(hidden);
      document.body.append(make(`position: fixed; left: ${at.x - at.size / 2}px; top: ${at.y - at.size / 2}px; width: ${at.size}px; height: ${at.size}px`));
    }, spot);
    const [card] = await shownAnchors(page);
    if (!card || card.slug !== 'minecraft') throw new Error('the first server card is not a minecraft one');
    await expect.poll(() => coveredAt(card, CARD), { timeout: 30_000 }).toBeGreaterThan(0.15);
    await frames(page, 20);
    expect(await coveredAt(spot, ground)).toBe(0);

    // Once the card's anchor has no width, the toy moves to the next one.
    await page.evaluate(() => {
      const first = document.querySelector<HTMLElement>('.peri-card [data-toy-card="minecraft"]');
      if (first) first.style.display = 'none';
    });
    await expect.poll(() => coveredAt(spot, ground), { timeout: 30_000 }).toBeGreaterThan(0.15);
  });

  it('renders nothing while the document is hidden', async () => {
    const page = await browser.open({ path: '/?tab=servers', beforeLoad: signedIn });
    await waitForToys(page);
    const drawsOver = (hidden: boolean) =>
      page.evaluate(async (hide) => {
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => hide });
        const proto = WebGL2RenderingContext.prototype;
        // Called below with the context as `this`, as three.js would.
        // eslint-disable-next-line @typescript-eslint/unbound-method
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

  it('frees the environment generator\'s render target once the map is built', async () => {
    const page = await browser.open({
      path: '/?tab=servers',
      beforeLoad: async (p) => {
        await signedIn(p);
        await trackGpuObjects(p);
      },
    });
    await waitForToys(page);
    await frames(page, 5);
    // One render target is left, the map's: the generator's blur target has gone with it.
    expect((await liveGpuObjects(page)).Framebuffer).toBe(1);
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
      // Each stands where its toy would, at the toy's size: the whole anchor.
      const misfits = await page.evaluate(() =>
        [...document.querySelectorAll<HTMLElement>('[data-toy-card]')].flatMap((anchor) => {
          const box = anchor.getBoundingClientRect();
          const emblem = anchor.querySelector('.toy-fallback')?.getBoundingClientRect();
          if (box.width === 0 || !emblem) return [];
          const off = Math.max(...[emblem.left - box.left, emblem.top - box.top, emblem.width - box.width, emblem.height - box.height].map(Math.abs));
          return off > 0.5 ? [`${anchor.dataset.toyCard}: ${off.toFixed(1)} px off`] : [];
        }),
      );
      expect(misfits).toEqual([]);
      expect(messages).toEqual([]);
    } finally {
      await own.close();
    }
  });
});
