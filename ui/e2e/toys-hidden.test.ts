import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { useBrowser } from './browser';
import { differs, fallbackOpacities, frames, screenshotPixels, shownAnchors, toysMarker } from './toyProbes';

// A start in the background: the page loads in a window that is not shown, which gives it no
// frames. The toys' modules and models load meanwhile, so the first showing has its toys.

const browser = useBrowser();
const CARD = { r: 0x65, g: 0x52, b: 0xf0 }; // peri-600, the card surface under the anchors

// The document reads as hidden and its frame callbacks wait, as in a window never shown;
// `showPage()` shows it.
async function startHidden(page: Page): Promise<void> {
  await page.addInitScript(() => {
    localStorage.setItem('velto.mock.token', 'preview');
    let hidden = true;
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
    const realFrame = window.requestAnimationFrame.bind(window);
    const waiting: FrameRequestCallback[] = [];
    window.requestAnimationFrame = (callback) => {
      if (!hidden) return realFrame(callback);
      waiting.push(callback);
      return -waiting.length;
    };
    Object.assign(window, {
      showPage() {
        hidden = false;
        document.dispatchEvent(new Event('visibilitychange'));
        for (const callback of waiting.splice(0)) realFrame(callback);
      },
    });
  });
}

describe('a start in the background', { timeout: 120_000 }, () => {
  it('loads the toys before the window shows, and the first showing draws them', async () => {
    let modelsAsked = false;
    const page = await browser.open({
      path: '/?tab=servers',
      beforeLoad: async (p) => {
        p.on('request', (request) => {
          if (/\/models-[\w-]+\.js$/.test(request.url())) modelsAsked = true;
        });
        await startHidden(p);
      },
    });
    await page.locator('[data-toy-card="minecraft"]').first().waitFor({ state: 'attached' });
    // Never shown: the overlay gets ready all the same.
    await page.waitForFunction(() => document.documentElement.getAttribute('data-toys') === 'on', undefined, { timeout: 90_000, polling: 100 });
    expect(modelsAsked).toBe(true);
    expect(await page.evaluate(() => document.hidden)).toBe(true);

    await page.evaluate(() => (window as unknown as { showPage: () => void }).showPage());
    await frames(page, 2);
    expect(await toysMarker(page)).toBe('on');
    expect(new Set(await fallbackOpacities(page))).toEqual(new Set(['0']));
    const anchors = await shownAnchors(page);
    const centres = anchors.map(({ x, y }) => ({ x, y }));
    const radius = Math.round(Math.min(...anchors.map((a) => a.size)) / 5);
    await expect
      .poll(async () => Math.min(...(await screenshotPixels(page, centres, radius)).map((px) => px.filter((p) => differs(p, CARD)).length / px.length)), {
        timeout: 10_000,
      })
      .toBeGreaterThan(0.15);
  });
});
