import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { useBrowser } from './browser';

// Where things sit on the signed-in screens: what moves, what covers what, what shows twice.

const browser = useBrowser({ webgl: false });

type Lang = 'fr' | 'en';

async function openSignedIn(path: string, lang: Lang, height = 620): Promise<Page> {
  const page = await browser.open({
    path,
    context: { viewport: { width: 960, height }, reducedMotion: 'reduce' },
    beforeLoad: (p) =>
      p.addInitScript((chosen) => {
        localStorage.setItem('velto.mock.token', 'preview');
        localStorage.setItem('velto.lang', chosen);
      }, lang),
  });
  return page;
}

interface Rect {
  top: number;
  bottom: number;
  left: number;
  right: number;
}

const boxesOf = (page: Page, selector: string): Promise<Rect[]> =>
  page.$$eval(selector, (elements) =>
    elements.map((element) => {
      const { top, bottom, left, right } = element.getBoundingClientRect();
      return { top, bottom, left, right };
    }),
  );

describe.each(['fr', 'en'] as const)('%s', (lang) => {
  it('the account screen shows one language switch', async () => {
    const page = await openSignedIn('/?tab=account', lang);
    await page.getByRole('button', { name: lang === 'fr' ? 'Se déconnecter' : 'Sign out' }).waitFor();
    const switches = page.getByRole('group', { name: lang === 'fr' ? 'Langue' : 'Language' });
    expect(await switches.count()).toBe(1);
    // The one left is the account screen's own.
    expect(await page.getByRole('main').getByRole('group', { name: lang === 'fr' ? 'Langue' : 'Language' }).count()).toBe(1);
  });

  it('the line a manual update check writes does not move the account tiles', async () => {
    const page = await openSignedIn('/?tab=account', lang);
    const check = page.getByRole('button', { name: lang === 'fr' ? 'Rechercher les mises à jour' : 'Check for updates' });
    await check.waitFor();
    const tiles = 'main dl > div, main section, main button';
    const before = await boxesOf(page, tiles);
    await check.click();
    await page.getByText(lang === 'fr' ? 'À jour' : 'Up to date', { exact: true }).waitFor();
    expect(await boxesOf(page, tiles)).toEqual(before);
  });

  it.each([620, 480])('at %i px high the plan page scrolls until no figure of the plan is under the pay bar or its fade', async (height) => {
    const page = await openSignedIn('/?tab=offers&game=minecraft', lang, height);
    await page.getByRole('button', { name: lang === 'fr' ? /^Payer/ : /^Pay for/ }).waitFor();
    await page.locator('main').evaluate((main) => main.scrollTo(0, main.scrollHeight));
    const [bar] = await boxesOf(page, 'main .sticky');
    const [fade] = await boxesOf(page, 'main .sticky > .pointer-events-none');
    const figures = await boxesOf(page, `main section[aria-label] > div`);
    expect(bar).toBeDefined();
    expect(fade).toBeDefined();
    expect(figures).toHaveLength(4);
    const coveredFrom = Math.min(bar!.top, fade!.top);
    expect(figures.filter((figure) => figure.bottom > coveredFrom)).toEqual([]);
  });

  it('the radio ring of a plan stays visible while the pointer is on it', async () => {
    const page = await openSignedIn('/?tab=offers&game=minecraft', lang);
    const idle = page.locator('main [role="radio"][aria-checked="false"]').first();
    await idle.waitFor();
    const ringContrast = () =>
      idle.evaluate((card) => {
        const ring = card.firstElementChild; // the ring, before the plan's name
        if (!ring) return 0;
        const rgb = (text: string) => (text.match(/\d+(\.\d+)?/g) ?? []).slice(0, 3).map(Number);
        const luminance = ([r = 0, g = 0, b = 0]: number[]) => {
          const [lr = 0, lg = 0, lb = 0] = [r, g, b].map((c) => {
            const v = c / 255;
            return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
          });
          return 0.2126 * lr + 0.7152 * lg + 0.0722 * lb;
        };
        // The ring is the shadow list's one opaque colour.
        const colours = getComputedStyle(ring).boxShadow.match(/rgba?\([^)]*\)/g) ?? [];
        const opaque = colours.filter((colour) => !/,\s*0\)$/.test(colour));
        if (opaque.length !== 1) return 0;
        const a = luminance(rgb(opaque[0]!));
        const b = luminance(rgb(getComputedStyle(card).backgroundColor));
        return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
      });
    // A user-interface part: 3:1 against the card, at rest and under the pointer.
    expect(await ringContrast()).toBeGreaterThanOrEqual(3);
    await idle.hover();
    expect(await ringContrast()).toBeGreaterThanOrEqual(3);
  });
});
