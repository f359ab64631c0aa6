import { describe, expect, it } from 'vitest';
import { readableTexts, useBrowser } from './browser';

const browser = useBrowser({ webgl: false });

// Texts that are the same in both languages: names, codes, the key cap and a few labels.
const NEUTRAL = new Set(['velto', 'FR', 'EN', 'F3', 'Navigation', 'Jeux', 'Minecraft', 'Counter-Strike 2', 'Rust', 'Valheim', 'Palworld', 'Counter-Strike']);

describe('sign-in screen in the built preview', () => {
  it.each([
    ['fr-FR', 'fr', 'Tes serveurs, sur ton PC.', 'Se connecter avec Discord'],
    ['fr-CA', 'fr', 'Tes serveurs, sur ton PC.', 'Se connecter avec Discord'],
    ['en-US', 'en', 'Your servers, on your PC.', 'Sign in with Discord'],
    ['de-DE', 'en', 'Your servers, on your PC.', 'Sign in with Discord'],
  ])('a %s browser gets the %s screen', async (locale, lang, headline, button) => {
    const page = await browser.open({ context: { locale } });
    await page.getByRole('heading', { name: headline }).waitFor();
    await page.getByRole('button', { name: button }).waitFor();
    expect(await page.evaluate(() => document.documentElement.lang)).toBe(lang);
  });

  it('switching to English changes every text, and the choice survives a reload', async () => {
    const page = await browser.open({ context: { locale: 'fr-FR' } });
    await page.getByRole('heading', { name: 'Tes serveurs, sur ton PC.' }).waitFor();
    const french = await readableTexts(page);
    expect(french).toContain('Fermer');

    await page.getByRole('button', { name: 'EN' }).click();
    await page.getByRole('heading', { name: 'Your servers, on your PC.' }).waitFor();
    const english = await readableTexts(page);
    const unchanged = english.filter((text) => french.includes(text) && !NEUTRAL.has(text));
    expect(unchanged).toEqual([]);
    expect(english).toEqual(expect.arrayContaining(['Close', 'Minimize', 'Language', 'F3 shows or hides Velto while its window is active — to use it anywhere, bind “velto-desktop --toggle” to a key']));

    await page.reload();
    await page.getByRole('heading', { name: 'Your servers, on your PC.' }).waitFor();
    expect(await page.evaluate(() => [document.documentElement.lang, localStorage.getItem('velto.lang')])).toEqual(['en', 'en']);
  });

  it('the first preview sign-in succeeds at its fourth poll and shows the signed-in layout', async () => {
    const page = await browser.open({
      context: { locale: 'fr-FR' },
      // The approval page opens in a new browsing context; answer it here (no network).
      beforeLoad: (p) => p.context().route('https://velto.gg/**', (route) => route.fulfill({ contentType: 'text/html', body: 'ok' })),
    });
    const popup = page.waitForEvent('popup');
    await page.getByRole('button', { name: 'Se connecter avec Discord' }).click();
    expect((await popup).url()).toMatch(/^https:\/\/velto\.gg\/desktop\?code=[A-Z0-9]{4}-[A-Z0-9]{4}$/);
    const code = await page.getByRole('group', { name: /^Code / }).getAttribute('aria-label');
    expect(code).toMatch(/^Code [A-Z0-9]{4}-[A-Z0-9]{4}$/);

    // Polls at 3, 6 and 9 s answer pending; the one at 12 s brings the token.
    await page.waitForTimeout(10_500);
    expect(await page.getByText('En attente de validation…').isVisible()).toBe(true);
    await page.getByRole('navigation', { name: 'Navigation' }).waitFor({ timeout: 30_000 });
    expect(await page.getByRole('button', { name: 'Mes serveurs' }).getAttribute('aria-current')).toBe('page');
    expect(await page.evaluate(() => localStorage.getItem('velto.mock.token'))).toBeTruthy();

    // The preview stays signed in across a reload.
    await page.reload();
    await page.getByRole('navigation', { name: 'Navigation' }).waitFor();
  });
});
