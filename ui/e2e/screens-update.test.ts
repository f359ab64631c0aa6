import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { useBrowser } from './browser';
import type { OpenOptions } from './browser';

const browser = useBrowser();

async function open(options: OpenOptions) {
  const page = await browser.open(options);
  return page;
}

// Records every text the banner shows, so that no 300 ms step can slip between two looks.
async function recordBanner(page: Page) {
  await page.evaluate(() => {
    const seen: string[] = [];
    (window as unknown as { bannerTexts: string[] }).bannerTexts = seen;
    const note = () => {
      const text = document.querySelector('[role="status"] p')?.textContent;
      if (text && seen.at(-1) !== text) seen.push(text);
    };
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
    note();
  });
}

const bannerTexts = (page: Page) =>
  page.evaluate(() => (window as unknown as { bannerTexts: string[] }).bannerTexts);

describe('update flow of the preview with mock=update', () => {
  it('the navigation banner runs from the release to "Redémarrage…" in six steps', async () => {
    const page = await open({
      path: '/?mock=update&tab=account',
      beforeLoad: (p) =>
        p.addInitScript(() => {
          localStorage.setItem('velto.mock.token', 'preview');
          localStorage.setItem('velto.lang', 'fr');
        }),
    });
    const banner = page.getByRole('navigation').getByRole('status');
    await banner.getByText('Version 0.3.0 disponible').waitFor();
    // The account screen reads the same state.
    const line = page.getByRole('main').getByText('0.3.0 disponible', { exact: true });
    expect(await line.evaluate((el) => getComputedStyle(el).color)).toBe('rgb(61, 220, 132)');

    await recordBanner(page);
    await banner.getByRole('button', { name: 'Mettre à jour' }).click();
    await banner.getByText('Redémarrage…').waitFor({ timeout: 10_000 });
    expect(await bannerTexts(page)).toEqual([
      'Version 0.3.0 disponible',
      'Mise à jour… ',
      'Mise à jour… 0 %',
      'Mise à jour… 20 %',
      'Mise à jour… 40 %',
      'Mise à jour… 60 %',
      'Mise à jour… 80 %',
      'Redémarrage…',
    ]);
    expect(await page.getByRole('main').getByText('Installation…').count()).toBe(1);
    expect(await page.getByRole('main').getByRole('button', { name: 'Rechercher les mises à jour' }).isDisabled()).toBe(true);
  });

  it('the signed-out layout shows the banner across the window, in English too', async () => {
    const page = await open({
      path: '/?mock=update',
      beforeLoad: (p) => p.addInitScript(() => localStorage.setItem('velto.lang', 'en')),
    });
    const banner = page.getByRole('status').filter({ hasText: 'Version 0.3.0 is out' });
    await banner.waitFor();
    await recordBanner(page);
    await banner.getByRole('button', { name: 'Update' }).click();
    await page.getByText('Restarting…').waitFor({ timeout: 10_000 });
    expect((await bannerTexts(page)).at(-2)).toBe('Updating… 80%');
    const box = await page.getByRole('status').filter({ hasText: 'Restarting…' }).boundingBox();
    // 48 px from the top, 12 px margins on a 960 px window.
    expect([box!.y, box!.x, box!.width]).toEqual([48, 12, 936]);
  });
});
