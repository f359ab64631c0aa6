import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { useBrowser } from './browser';
import { frames, waitForToys } from './toyProbes';

// No toy covers a word: on every screen with toys, in both languages, the pixels the overlay
// draws stay out of the text boxes of the panel that holds them.

const browser = useBrowser();

// A picture of each screen with its toys is kept for a person to look at.
const SHOTS = join(import.meta.dirname, '..', '..', 'test-artifacts', 'screens');
mkdirSync(SHOTS, { recursive: true });

const SCREENS = [
  { name: 'sign-in', shot: 'signin-toys', path: '/', signedIn: false },
  { name: 'servers', shot: 'servers-toys', path: '/', signedIn: true },
  { name: 'servers, none yet', shot: 'servers-empty-toys', path: '/?mock=empty', signedIn: true },
  { name: 'plans', shot: 'plans-toys', path: '/?tab=offers', signedIn: true },
  { name: 'plan page', shot: 'plan-page-toys', path: '/?tab=offers&game=minecraft', signedIn: true },
] as const;

interface TextBox {
  text: string;
  left: number;
  top: number;
  right: number;
  bottom: number;
}

// The line boxes of every readable text in the panels that hold a toy anchor.
function textBoxes(page: Page): Promise<TextBox[]> {
  return page.evaluate(() => {
    const panels = new Set<Element>();
    for (const anchor of document.querySelectorAll('[data-toy-card]')) {
      const panel = anchor.closest('[data-toy-clip]');
      if (panel && anchor.getBoundingClientRect().width > 0) panels.add(panel);
    }
    const boxes: TextBox[] = [];
    for (const panel of panels) {
      const walker = document.createTreeWalker(panel, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const text = node.textContent?.trim();
        if (!text || node.parentElement?.closest('[aria-hidden="true"], style')) continue;
        const range = document.createRange();
        range.selectNodeContents(node);
        for (const rect of range.getClientRects()) {
          if (rect.width === 0 || rect.bottom <= 0 || rect.top >= innerHeight) continue;
          boxes.push({ text, left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom });
        }
      }
    }
    return boxes;
  });
}

// With everything but the overlay's canvas hidden, the pixels that differ from the page's
// ground: the toys alone. Counted inside each box.
async function toyPixelsIn(page: Page, boxes: TextBox[]): Promise<number[]> {
  const style = await page.addStyleTag({
    content: 'body * { visibility: hidden !important; transition: none !important; } canvas { visibility: visible !important; }',
  });
  await frames(page, 4);
  const png = (await page.screenshot()).toString('base64');
  await style.evaluate((element) => (element as HTMLElement).remove());
  return page.evaluate(
    async ({ png, boxes }) => {
      const image = new Image();
      image.src = `data:image/png;base64,${png}`;
      await image.decode();
      const canvas = document.createElement('canvas');
      canvas.width = image.width;
      canvas.height = image.height;
      const context = canvas.getContext('2d', { willReadFrequently: true })!;
      context.drawImage(image, 0, 0);
      const ground = [8, 8, 11]; // night-950, the body under everything
      return boxes.map(({ left, top, right, bottom }) => {
        const x = Math.max(0, Math.ceil(left));
        const y = Math.max(0, Math.ceil(top));
        const width = Math.min(image.width, Math.floor(right)) - x;
        const height = Math.min(image.height, Math.floor(bottom)) - y;
        if (width <= 0 || height <= 0) return 0;
        const data = context.getImageData(x, y, width, height).data;
        let count = 0;
        for (let i = 0; i < data.length; i += 4) {
          const off = Math.max(Math.abs(data[i]! - ground[0]!), Math.abs(data[i + 1]! - ground[1]!), Math.abs(data[i + 2]! - ground[2]!));
          if (off > 40) count++;
        }
        return count;
      });
    },
    { png, boxes },
  );
}

describe.each(['fr', 'en'] as const)('%s', (lang) => {
  it.each(SCREENS)('$name: no toy draws over a text of its panel', async ({ shot, path, signedIn }) => {
    const page = await browser.open({
      path,
      // Still toys: no turning, bobbing or growing in.
      context: { reducedMotion: 'reduce' },
      beforeLoad: (p) =>
        p.addInitScript(
          ([chosen, signed]) => {
            localStorage.setItem('velto.lang', chosen);
            if (signed) localStorage.setItem('velto.mock.token', 'preview');
          },
          [lang, signedIn] as const,
        ),
    });
    await waitForToys(page);
    await frames(page, 4);
    await page.screenshot({ path: join(SHOTS, `${shot}-${lang}.png`) });
    const boxes = await textBoxes(page);
    expect(boxes.length).toBeGreaterThan(0);
    // The whole screen holds some toy pixels: the probe sees the toys.
    const [all] = await toyPixelsIn(page, [{ text: 'window', left: 0, top: 0, right: 960, bottom: 620 }]);
    expect(all).toBeGreaterThan(500);
    const counts = await toyPixelsIn(page, boxes);
    const covered = boxes.flatMap((box, i) => (counts[i]! > 0 ? [`${box.text}: ${counts[i]} toy pixels`] : []));
    expect(covered).toEqual([]);
  });
});
