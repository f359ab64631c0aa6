import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { useBrowser } from './browser';

const browser = useBrowser();
// Each page runs its own toy overlay: close it with its test so they do not pile up.
const NBSP = '\u00a0';

// A signed-in preview page in the given language, on the given address.
async function openSignedIn(path: string, lang: 'fr' | 'en' = 'fr', height = 620) {
  const page = await browser.open({
    path,
    // Reduced motion: nothing here is about movement, and still pages settle at once.
    context: { timezoneId: 'Europe/Paris', viewport: { width: 960, height }, reducedMotion: 'reduce' },
    beforeLoad: (p) =>
      p.addInitScript((chosen) => {
        localStorage.setItem('velto.mock.token', 'preview');
        localStorage.setItem('velto.lang', chosen);
      }, lang),
  });
  return page;
}

const main = (page: Page) => page.getByRole('main');

describe('servers screen in the built preview', () => {
  it('shows the three sample servers with their statuses and addresses', async () => {
    const page = await openSignedIn('/');
    const cards = main(page).getByRole('listitem');
    await cards.nth(2).waitFor();
    const texts = await cards.allTextContents();
    expect(texts).toHaveLength(3);
    expect(texts[0]).toContain('En ligne');
    expect(texts[0]).toContain('mc-7f3a.velto.gg:25565');
    expect(texts[0]).toContain('6 Go · 2 vCPU · 40 Go SSD · renouvellement le 14\u00a0janvier\u00a02027');
    expect(texts[1]).toContain('Arrêté');
    expect(texts[1]).toContain('51.75.212.18:2456');
    expect(texts[2]).toContain('Déploiement…');
    expect(texts[2]).toContain('Adresse disponible une fois déployé');
    // The game's emblem fills the middle of its card (about half its width, less the padding).
    const [card, emblem] = await Promise.all([
      cards.first().locator('article').boundingBox(),
      cards.first().locator('[data-toy-card] > *').boundingBox(),
    ]);
    expect(emblem!.width / card!.width).toBeGreaterThan(0.2);
    // Only the deployed servers offer a copy button.
    const copyNames = await main(page)
      .getByRole('button', { name: /^Copier l'adresse/ })
      .evaluateAll((buttons) => buttons.map((button) => button.getAttribute('aria-label')));
    expect(copyNames).toEqual(["Copier l'adresse de Survie entre potes", "Copier l'adresse de Clan du Nord"]);
  });

  it('copies an address to the clipboard and confirms it', async () => {
    const page = await openSignedIn('/');
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], {
      origin: new URL(page.url()).origin,
    });
    // The clipboard takes writes only from the focused document; other files' pages run beside
    // this one.
    await page.bringToFront();
    await main(page).getByRole('button', { name: "Copier l'adresse de Survie entre potes" }).click();
    await main(page).getByRole('button', { name: 'Copié' }).waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('mc-7f3a.velto.gg:25565');
    await main(page).getByRole('button', { name: 'Copié' }).waitFor({ state: 'detached', timeout: 5000 });
  });

  it('mock=empty shows the empty state, whose button opens the plans tab', async () => {
    const page = await openSignedIn('/?mock=empty');
    await main(page).getByRole('heading', { name: 'Pas encore de serveur.' }).waitFor();
    expect(await main(page).locator('[data-toy-card][data-toy-turn]').count()).toBe(5);
    await main(page).getByRole('button', { name: 'Voir les offres' }).click();
    await main(page).getByRole('heading', { name: 'Offres', level: 1 }).waitFor();
    const current = page.getByRole('navigation').locator('[aria-current="page"]');
    expect(await current.textContent()).toContain('Offres');
  });
});

describe('tab modules in the built preview', () => {
  const tabModule = /\/assets\/(PlansScreen|AccountScreen)-[\w-]{8}\.js$/;

  // Opens the preview, signed in or not, noting every tab module the page asks for from the start.
  async function openNoting(signedIn: boolean) {
    const fetched: string[] = [];
    const page = await browser.open({
      context: { viewport: { width: 960, height: 620 }, reducedMotion: 'reduce' },
      beforeLoad: async (p) => {
        p.on('request', (request) => {
          const match = tabModule.exec(request.url());
          if (match) fetched.push(match[1] ?? '');
        });
        await p.addInitScript((withSession) => {
          localStorage.setItem('velto.lang', 'fr');
          if (withSession) localStorage.setItem('velto.mock.token', 'preview');
        }, signedIn);
      },
    });
    return { page, fetched };
  }

  it('are fetched once the signed-in layout shows, before any tab is opened', async () => {
    const { page, fetched } = await openNoting(true);
    await main(page).getByRole('listitem').first().waitFor();
    await expect.poll(() => [...fetched].sort()).toEqual(['AccountScreen', 'PlansScreen']);
    // Opening a tab then needs nothing more from the network.
    await page.getByRole('navigation', { name: 'Navigation' }).getByRole('button', { name: /Offres/ }).click();
    await main(page).getByRole('heading', { name: 'Offres', level: 1 }).waitFor();
    expect(fetched).toHaveLength(2);
  });

  it('are not fetched by the sign-in screen', async () => {
    const { page, fetched } = await openNoting(false);
    await page.getByRole('button', { name: /Se connecter avec Discord/ }).waitFor();
    await page.waitForLoadState('networkidle');
    expect(fetched).toEqual([]);
  });
});

describe('plans screen in the built preview', () => {
  it.each([
    ['fr', ['4,99', '7,99', '13,99', '8,99', '16,99'].map((price) => `dès ${price}${NBSP}€ /mois`)],
    ['en', ['4.99', '7.99', '13.99', '8.99', '16.99'].map((price) => `from €${price} /mo`)],
  ] as const)('lists the five games with their lowest prices (%s)', async (lang, prices) => {
    const page = await openSignedIn('/?tab=offers', lang);
    const games = main(page).locator('li[data-game]');
    await games.nth(4).waitFor();
    const found = await games.evaluateAll((items) =>
      items.map((item) => [item.getAttribute('data-game'), item.querySelector('button span.rounded-full')?.textContent]),
    );
    expect(found).toEqual(
      ['minecraft', 'cs2', 'rust', 'valheim', 'palworld'].map((slug, n) => [slug, prices[n]]),
    );
  });

  it('a plan pill opens the game page with that plan chosen', async () => {
    const page = await openSignedIn('/?tab=offers');
    await main(page).locator('li[data-game="minecraft"] button[data-plan="ultimate"]').click();
    await main(page).getByRole('heading', { name: 'Minecraft', level: 1 }).waitFor();
    const chosen = main(page).getByRole('radio', { checked: true });
    expect(await chosen.getAttribute('data-plan')).toBe('ultimate');
    expect(await main(page).getByRole('button', { name: /^Payer/ }).textContent()).toBe(
      `Payer Ultimate · 22,99${NBSP}€`,
    );
  });

  it('the pay button opens the checkout link in a new tab without opener', async () => {
    const page = await openSignedIn('/?tab=offers');
    // No internet here: the service site answers from the test.
    await page.context().route('https://velto.gg/**', (route) =>
      route.fulfill({ status: 200, contentType: 'text/html', body: '<title>checkout</title>' }),
    );
    await main(page).locator('li[data-game="cs2"] button[data-plan="5v5"]').click();
    const [tab] = await Promise.all([
      page.context().waitForEvent('page'),
      main(page).getByRole('button', { name: /^Payer 5v5/ }).click(),
    ]);
    await tab.waitForLoadState();
    expect(tab.url()).toBe('https://velto.gg/login?next=%2Fdashboard%3Fjeu%3Dcs2%26offre%3D5v5');
    expect(await tab.evaluate(() => window.opener as unknown)).toBeNull();
    // The plans page stays where it was.
    expect(await main(page).getByRole('radio', { checked: true }).getAttribute('data-plan')).toBe('5v5');
  });

  it('the pay bar stays in view when the page is taller than the panel', async () => {
    const page = await openSignedIn('/?tab=offers&game=minecraft', 'fr', 460);
    const pay = main(page).getByRole('button', { name: /^Payer/ });
    await pay.waitFor();
    const overflow = await main(page).evaluate((panel) => panel.scrollHeight - panel.clientHeight);
    expect(overflow).toBeGreaterThan(100);
    const [panel, bar] = await Promise.all([main(page).boundingBox(), pay.boundingBox()]);
    expect(bar!.y + bar!.height).toBeLessThanOrEqual(panel!.y + panel!.height);
    expect(await pay.evaluate((el) => getComputedStyle(el.parentElement!).zIndex)).toBe('40');
  });
});

describe('account screen in the built preview', () => {
  it('shows the profile, facts and billing in French, then in English', async () => {
    const page = await openSignedIn('/?tab=account');
    await main(page).getByText('Camille Laurent').waitFor();
    await main(page).getByRole('listitem').first().waitFor();
    const french = await main(page).innerText();
    for (const text of [
      'Compte',
      '@camille.gg',
      'Vérifié',
      'Membre depuis',
      '8\u00a0novembre\u00a02026',
      "Version de l'app",
      'dev',
      'Rechercher les mises à jour',
      'Facturation',
      'En attente',
      'Payée',
      `14,99${NBSP}€`,
      'Se déconnecter',
    ]) {
      expect(french).toContain(text);
    }

    await main(page).getByRole('group', { name: 'Langue' }).getByRole('button', { name: 'EN' }).click();
    await main(page).getByRole('heading', { name: 'Account', level: 1 }).waitFor();
    const english = await main(page).innerText();
    for (const text of [
      'Verified',
      'Member since',
      '8\u00a0November\u00a02026',
      'App version',
      'Check for updates',
      'Billing',
      'Pending',
      'Paid',
      '€14.99',
      'Sign out',
    ]) {
      expect(english).toContain(text);
    }
    expect(english).not.toContain('Payée');
  });

  it('a manual check in the preview says it is up to date', async () => {
    const page = await openSignedIn('/?tab=account', 'en');
    await main(page).getByRole('button', { name: 'Check for updates' }).click();
    await main(page).getByText('Up to date').waitFor();
  });

  it('mock=empty shows the empty billing tile', async () => {
    const page = await openSignedIn('/?tab=account&mock=empty');
    await main(page).getByText('Aucune commande. Tes factures apparaîtront ici.').waitFor();
  });

  it('signing out returns to the sign-in screen', async () => {
    const page = await openSignedIn('/?tab=account');
    await main(page).getByRole('button', { name: 'Se déconnecter' }).click();
    await page.getByRole('button', { name: 'Se connecter avec Discord' }).waitFor();
    expect(await page.evaluate(() => localStorage.getItem('velto.mock.token'))).toBeNull();
  });
});
