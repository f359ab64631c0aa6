import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { useBrowser } from './browser';
import { differs, screenshotPixels, waitForToys, type Rgba } from './toyProbes';

// The preview as a keyboard user, a phone and a small window meet it.

const browser = useBrowser({ webgl: false });

type Lang = 'fr' | 'en';

async function open(path: string, lang: Lang, { signedIn = false, webgl = false } = {}): Promise<Page> {
  const page = await browser.open({
    path,
    context: { timezoneId: 'Europe/Paris', reducedMotion: 'reduce', ...(webgl ? {} : {}) },
    beforeLoad: async (p) => {
      await p.context().route('https://velto.gg/**', (route) => route.fulfill({ contentType: 'text/html', body: 'ok' }));
      await p.addInitScript(
        ([chosen, signed]) => {
          localStorage.setItem('velto.lang', chosen);
          if (signed) localStorage.setItem('velto.mock.token', 'preview');
        },
        [lang, signedIn] as const,
      );
    },
  });
  return page;
}

// The focused element's accessible name as a person would hear it: its label, else its text.
const focusedName = (page: Page) =>
  page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    if (!el || el === document.body) return '';
    return (el.getAttribute('aria-label') ?? el.textContent ?? '').trim();
  });

interface Ring {
  element: string;
  outline: string;
  width: string;
  shadow: string;
}

// Presses Tab until the focused control's name matches, checking the ring of every stop.
async function tabTo(page: Page, name: RegExp, rings: Ring[], limit = 40): Promise<void> {
  for (let n = 0; n < limit; n++) {
    await page.keyboard.press('Tab');
    // Focus may leave the document for the browser's own controls between two rounds, or fall
    // back to the body while the screen changes: checked in the same look as the ring.
    const ring = await page.evaluate(() => {
      const el = document.activeElement;
      if (!el || el === document.body) return null;
      // A colour transition may still be taking the ring in: read where it ends.
      for (const animation of el.getAnimations()) animation.finish();
      const style = getComputedStyle(el);
      return {
        element: `${el.tagName} ${el.getAttribute('aria-label') ?? el.textContent?.trim().slice(0, 30)}`,
        outline: `${style.outlineStyle} ${style.outlineColor}`, width: style.outlineWidth, shadow: style.boxShadow };
    });
    if (!ring) continue;
    rings.push(ring);
    if (name.test(await focusedName(page))) return;
  }
  throw new Error(`no control named ${name} within ${limit} Tab presses`);
}

describe('keyboard only', () => {
  it('signs in, copies an address, picks a plan and presses pay, every stop with the two-band ring', async () => {
    const page = await open('/', 'fr');
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(page.url()).origin });
    // The clipboard takes writes only from the focused document.
    await page.bringToFront();
    const rings: Ring[] = [];

    await tabTo(page, /^Se connecter avec Discord$/, rings);
    await page.keyboard.press('Enter');
    await page.getByText('En attente de validation…').waitFor();
    await tabTo(page, /^Copier le code$/, rings);
    // The preview approves at its fourth poll.
    await page.getByRole('navigation', { name: 'Navigation' }).waitFor({ timeout: 30_000 });

    await tabTo(page, /^Copier l'adresse de Clan du Nord$/, rings);
    await page.keyboard.press('Enter');
    await page.getByRole('button', { name: 'Copié' }).waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('51.75.212.18:2456');

    await page.keyboard.press('Shift+Tab');
    await tabTo(page, /^Offres$/, rings);
    await page.keyboard.press('Enter');
    await page.locator('li[data-game="cs2"]').waitFor();
    await tabTo(page, /^Community · 14,99/, rings);
    await page.keyboard.press('Enter');
    await page.getByRole('radio', { name: /Community/, checked: true }).waitFor();

    await tabTo(page, /^Payer Community/, rings);
    const popup = page.waitForEvent('popup');
    await page.keyboard.press('Enter');
    expect((await popup).url()).toBe('https://velto.gg/login?next=%2Fdashboard%3Fjeu%3Dcs2%26offre%3Dcommunity');
    await page.getByText('Ouvert dans ton navigateur').waitFor();

    // Escape leaves the plan page for the list.
    await page.keyboard.press('Escape');
    await page.getByRole('heading', { level: 1, name: 'Offres' }).waitFor();

    expect(rings.length).toBeGreaterThan(8);
    for (const ring of rings) {
      expect(ring).toEqual({ element: ring.element, outline: 'solid rgb(255, 255, 255)', width: '2px', shadow: 'rgb(8, 8, 11) 0px 0px 0px 2px' });
    }
  });
});

describe('sign-in from a phone', () => {
  it('the QR code reads back as the approval address, in night-950 on the stage colour with a quiet zone', async () => {
    const page = await open('/?mock=wait', 'en');
    await page.getByRole('button', { name: 'Sign in with Discord' }).click();
    const qr = page.getByRole('img', { name: 'QR code of the approval page' });
    await qr.waitFor();
    const box = await qr.boundingBox();
    expect([box!.width, box!.height]).toEqual([132, 132]);
    const { width, height, data, corner, dark } = await page.evaluate(async () => {
      const svg = document.querySelector('svg[data-qr]')!;
      const clone = svg.cloneNode(true) as SVGSVGElement;
      // Colours as the page computes them, written out so the picture stands alone.
      const [rect, path] = [svg.querySelector('rect')!, svg.querySelector('path')!];
      clone.querySelector('rect')!.setAttribute('fill', getComputedStyle(rect).fill);
      clone.querySelector('path')!.setAttribute('fill', getComputedStyle(path).fill);
      clone.setAttribute('width', '528');
      clone.setAttribute('height', '528');
      const image = new Image();
      image.src = `data:image/svg+xml;base64,${btoa(new XMLSerializer().serializeToString(clone))}`;
      await image.decode();
      const canvas = document.createElement('canvas');
      canvas.width = 528;
      canvas.height = 528;
      const context = canvas.getContext('2d')!;
      context.drawImage(image, 0, 0);
      const pixels = context.getImageData(0, 0, 528, 528).data;
      return {
        width: 528,
        height: 528,
        data: Array.from(pixels),
        corner: getComputedStyle(rect).fill,
        dark: getComputedStyle(path).fill,
      };
    });
    expect([corner, dark]).toEqual(['rgb(160, 147, 255)', 'rgb(8, 8, 11)']);
    const jsQR = createRequire(import.meta.url)('jsqr') as (d: Uint8ClampedArray, w: number, h: number) => { data: string } | null;
    const decoded = jsQR(new Uint8ClampedArray(data), width, height);
    expect(decoded?.data).toBe('https://velto.gg/desktop?code=VK7Q-M4XP');
  });
});

describe('at 960×620', () => {
  it.each(['fr', 'en'] as const)('%s: the check button is one line, the showcase keeps its width and every word fits', async (lang) => {
    const account = await open('/?tab=account', lang, { signedIn: true });
    const check = account.getByRole('button', { name: lang === 'fr' ? 'Rechercher les mises à jour' : 'Check for updates' });
    const lines = await check.evaluate((button) => {
      const range = document.createRange();
      range.selectNodeContents(button);
      return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
    });
    expect(lines).toBe(1);
    // Its pill holds the whole text, and the pill stays inside its cell.
    expect(
      await check.evaluate((b) => {
        const cell = b.closest('dd')!.parentElement!.getBoundingClientRect();
        const pill = b.getBoundingClientRect();
        return [b.scrollWidth <= b.clientWidth, pill.left >= cell.left && pill.right <= cell.right];
      }),
    ).toEqual([true, true]);

    const page = await open('/?mock=wait', lang);
    const showcase = page.locator('[data-toy-drag]').first();
    const idle = await showcase.boundingBox();
    const words = async () =>
      page.evaluate(() =>
        [...document.querySelectorAll<HTMLElement>('[data-showcase-word]')].map((word) => {
          const box = word.parentElement!.getBoundingClientRect();
          const r = word.getBoundingClientRect();
          return { word: word.textContent, inside: r.left >= box.left && r.right <= box.right };
        }),
      );
    for (const tab of await page.getByRole('tab').all()) {
      await tab.click();
      expect((await words()).filter((w) => !w.inside)).toEqual([]);
    }
    await page.getByRole('button', { name: lang === 'fr' ? 'Se connecter avec Discord' : 'Sign in with Discord' }).click();
    await page.getByRole('img', { name: /QR/ }).waitFor();
    const waiting = await showcase.boundingBox();
    expect([waiting!.x, waiting!.width]).toEqual([idle!.x, idle!.width]);
  });

  it('the update banner of the signed-out layout never covers the showcase', async () => {
    const page = await open('/?mock=update', 'fr');
    const banner = page.getByRole('status').filter({ hasText: 'Version 0.3.0 disponible' });
    await banner.waitFor();
    const [b, s] = [await banner.boundingBox(), await page.locator('[data-toy-drag]').first().boundingBox()];
    expect(b!.y + b!.height).toBeLessThanOrEqual(s!.y);
  });
});

describe('plan cards', () => {
  it.each(['fr', 'en'] as const)('%s: every toy square sits below its card\'s price pill, clear of the "from … /month" text', async (lang) => {
    const page = await open('/?tab=offers', lang, { signedIn: true });
    await page.locator('li[data-game="palworld"]').waitFor();
    const cards = await page.evaluate(() =>
      [...document.querySelectorAll('li[data-game]')].map((entry) => {
        const card = entry.querySelector('button')!;
        const pill = card.querySelector(':scope > span.rounded-full')!.getBoundingClientRect();
        const toy = card.querySelector('[data-toy-card]')!.getBoundingClientRect();
        return { game: entry.getAttribute('data-game'), text: card.querySelector(':scope > span.rounded-full')!.textContent, gap: toy.top - pill.bottom };
      }),
    );
    expect(cards).toHaveLength(5);
    for (const card of cards) {
      expect(card.text).toMatch(lang === 'fr' ? /^dès .+ \/mois$/ : /^from .+ \/mo$/);
      // The toy bobs by 3.5 % of its size; the gap leaves room for it.
      expect(card.gap, card.game ?? '').toBeGreaterThan(8);
    }
  });
});

describe('first paint', () => {
  it('shows the title bar and the dark frame before the module runs, and only the interface after', async () => {
    const page = await browser.open({
      path: '/',
      beforeLoad: (p) => p.route(/\/assets\/index-[\w-]+\.js$/, (route) => route.abort()),
    });
    const frame = page.locator('.boot-frame');
    await frame.locator('header').waitFor();
    expect(await page.evaluate(() => document.getElementById('root')!.childElementCount)).toBe(0);
    expect(await frame.evaluate((el) => [getComputedStyle(el).backgroundColor, el.getBoundingClientRect().height])).toEqual([
      'rgb(8, 8, 11)',
      620,
    ]);
    const header = await frame.locator('header').boundingBox();
    expect(header).toEqual({ x: 0, y: 0, width: 960, height: 44 });
    expect(await frame.getByText('velto').isVisible()).toBe(true);

    const live = await open('/', 'fr');
    await live.getByRole('button', { name: 'Se connecter avec Discord' }).waitFor();
    expect(await live.locator('.boot-frame').isVisible()).toBe(false);
  });

  it('the document carries no inline script', () => {
    const html = readFileSync(new URL('../index.html', import.meta.url), 'utf8');
    expect(html.match(/<script\b[^>]*>/g)).toEqual(['<script type="module" src="/src/main.tsx">']);
  });
});

describe('toys stay inside their panel', () => {
  const webglBrowser = useBrowser();
  // The plans tab of a signed-in preview, still, with its toys running.
  async function openPlansWithToys(): Promise<Page> {
    const page = await webglBrowser.open({
      path: '/?tab=offers',
      context: { reducedMotion: 'reduce' },
      beforeLoad: (p) => p.addInitScript(() => localStorage.setItem('velto.mock.token', 'preview')),
    });
    await waitForToys(page);
    return page;
  }
  it('a toy scrolled half under the top of the content panel never draws over the title bar', async () => {
    const page = await openPlansWithToys();
    const { x, anchorTop } = await page.evaluate(() => {
      const main = document.querySelector('main')!;
      const anchor = document.querySelector('li[data-game="minecraft"] [data-toy-card]')!;
      const before = anchor.getBoundingClientRect();
      // Half the anchor above the panel's top edge.
      main.scrollTop = before.top + before.height / 2 - main.getBoundingClientRect().top;
      const after = anchor.getBoundingClientRect();
      return { x: after.left + after.width / 2, anchorTop: after.top };
    });
    const mainTop = await page.locator('main').evaluate((m) => m.getBoundingClientRect().top);
    expect(anchorTop).toBeLessThan(mainTop);
    // In the panel the toy shows; above it, the frame stays night-950.
    const NIGHT = { r: 8, g: 8, b: 11 };
    await expect
      .poll(async () => (await screenshotPixels(page, [{ x, y: mainTop + 12 }], 6))[0]!.filter((p) => differs(p, { r: 0x65, g: 0x52, b: 0xf0 })).length, { timeout: 30_000 })
      .toBeGreaterThan(0);
    const above = (await screenshotPixels(page, [{ x, y: mainTop - 6 }], 4))[0]!;
    expect(above.filter((p) => differs(p, NIGHT, 12))).toEqual([]);
  });

  it('a toy moved into the content panel\'s corner never draws outside its rounded edge', async () => {
    const page = await openPlansWithToys();
    const panel = await page.locator('main').evaluate((m) => {
      const rect = m.getBoundingClientRect();
      return { left: rect.left, top: rect.top, radius: parseFloat(getComputedStyle(m).borderTopLeftRadius) };
    });
    expect(panel.radius).toBeGreaterThan(12);
    // Points of the panel's rectangle that lie well outside its rounded top-left corner.
    const outside = [
      { x: panel.left + 2, y: panel.top + 2 },
      { x: panel.left + 3, y: panel.top + panel.radius * 0.3 },
      { x: panel.left + panel.radius * 0.3, y: panel.top + 3 },
    ];
    // The square of the panel's corner, where the enlarged toy draws.
    const corner = { x: panel.left + 50, y: panel.top + 50 };
    const changed = (now: Rgba[], then: Rgba[]) =>
      now.some((p, i) => differs(p, then[i]!, 12));
    const outsideBefore = await screenshotPixels(page, outside, 1);
    const [cornerBefore] = await screenshotPixels(page, [corner], 48);
    // Put the minecraft toy's anchor, enlarged, with its centre near the corner.
    await page.evaluate(({ left, top }) => {
      const anchor = document.querySelector<HTMLElement>('li[data-game="minecraft"] [data-toy-card]')!;
      const rect = anchor.getBoundingClientRect();
      const dx = left + 6 - (rect.left + rect.width / 2);
      const dy = top + 6 - (rect.top + rect.height / 2);
      anchor.style.transform = `translate(${dx}px, ${dy}px) scale(1.6)`;
    }, panel);
    // The toy draws in the corner's square...
    await expect
      .poll(async () => changed((await screenshotPixels(page, [corner], 48))[0]!, cornerBefore!), { timeout: 30_000 })
      .toBe(true);
    // ...and nothing outside its rounded edge.
    const outsideAfter = await screenshotPixels(page, outside, 1);
    outside.forEach((point, i) => expect({ point, changed: changed(outsideAfter[i]!, outsideBefore[i]!) }).toEqual({ point, changed: false }));
  });
});
