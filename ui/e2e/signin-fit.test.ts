import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { useBrowser } from './browser';

// Every step of the sign-in in the program's 960×620 window, in both languages, with and without
// the update banner: everything the player can press lies inside the window, the document never
// scrolls (not even to bring a focused button into view), and the headline stays clear of the
// title bar. A picture of each is kept for a person to look at.

const browser = useBrowser({ webgl: false });

const SHOTS = join(import.meta.dirname, '..', '..', 'test-artifacts', 'screens');
mkdirSync(SHOTS, { recursive: true });

type Lang = 'fr' | 'en';
const t = (lang: Lang, fr: string, en: string) => (lang === 'fr' ? fr : en);
const START_TIME = new Date('2027-01-14T10:00:00Z');

interface Step {
  name: string;
  /** The browser cannot open the approval page. */
  noBrowser?: boolean;
  /** Brings the page from the start screen to the step and waits until it shows. */
  reach: (page: Page, lang: Lang) => Promise<unknown>;
}

const startButton = (page: Page, lang: Lang) =>
  page.getByRole('button', { name: t(lang, 'Se connecter avec Discord', 'Sign in with Discord') });

// Starts a sign-in and stops the page's clock once it waits, within its first polls: the
// preview's sign-in then never completes by itself (with the banner it would at its fourth).
async function startWaiting(page: Page, lang: Lang) {
  await startButton(page, lang).click();
  await page.getByRole('img', { name: /QR/ }).waitFor();
  // A little ahead of the page's time, which runs on while this call travels.
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 2000);
}

const STEPS: Step[] = [
  { name: 'idle', reach: async () => {} },
  {
    name: 'waiting',
    reach: startWaiting,
  },
  {
    name: 'waiting-no-browser',
    noBrowser: true,
    async reach(page, lang) {
      await startWaiting(page, lang);
      await page.getByRole('alert').waitFor();
    },
  },
  {
    name: 'waiting-reopened',
    async reach(page, lang) {
      await startWaiting(page, lang);
      await page.getByRole('button', { name: t(lang, 'Rouvrir la page', 'Reopen the page') }).click();
      await page.getByText(t(lang, 'Ouvert dans ton navigateur', 'Opened in your browser')).waitFor();
    },
  },
  {
    name: 'expired',
    async reach(page, lang) {
      await startWaiting(page, lang);
      // The code's ten minutes pass without an approval.
      await page.clock.fastForward('10:05');
      await page.getByRole('alert').filter({ hasText: t(lang, 'Le code a expiré', 'The code has expired') }).waitFor();
    },
  },
];

async function openSignIn(lang: Lang, banner: boolean, noBrowser = false): Promise<Page> {
  const page = await browser.open({
    path: banner ? '/?mock=update' : '/?mock=wait',
    context: { timezoneId: 'Europe/Paris', reducedMotion: 'reduce' },
    beforeLoad: async (p) => {
      await p.context().route('https://velto.gg/**', (route) => route.fulfill({ contentType: 'text/html', body: 'ok' }));
      await p.clock.install({ time: START_TIME });
      await p.addInitScript(
        ([chosen, failOpen]) => {
          localStorage.setItem('velto.lang', chosen);
          if (failOpen) {
            window.open = () => {
              throw new Error('no browser');
            };
          }
        },
        [lang, noBrowser] as const,
      );
    },
  });
  await startButton(page, lang).waitFor();
  if (banner) await page.getByRole('button', { name: t(lang, 'Mettre à jour', 'Update'), exact: true }).waitFor();
  return page;
}

interface Box {
  what: string;
  left: number;
  top: number;
  right: number;
  bottom: number;
}

// What the page's interactive elements and scroll positions are now.
function measure(page: Page) {
  return page.evaluate(() => {
    const describe = (el: Element) => `${el.tagName.toLowerCase()} "${(el.getAttribute('aria-label') ?? el.textContent ?? '').trim().slice(0, 30)}"`;
    const interactive = [...document.querySelectorAll('button, a[href], input, select, textarea, [tabindex]:not([tabindex="-1"])')]
      .filter((el) => el.getClientRects().length > 0)
      .map((el) => {
        const r = el.getBoundingClientRect();
        return { what: describe(el), left: r.left, top: r.top, right: r.right, bottom: r.bottom };
      });
    const scrolled = [document.documentElement, ...document.querySelectorAll('*')]
      .filter((el) => el.scrollTop !== 0 || el.scrollLeft !== 0)
      .map(describe);
    const root = document.scrollingElement!;
    return {
      interactive,
      scrolled,
      overflow: { height: root.scrollHeight - innerHeight, width: root.scrollWidth - innerWidth },
      focused: document.activeElement && document.activeElement !== document.body ? describe(document.activeElement) : null,
    };
  });
}

const outside = (boxes: Box[]) =>
  boxes.filter((box) => box.left < 0 || box.top < 0 || box.right > 960 || box.bottom > 620).map((box) => box.what);

// The lowest edge of the fixed bands at the top: the title bar and, when shown, the banner.
const bandsBottom = (page: Page) =>
  page.evaluate(() => {
    const bands = [document.querySelector('header'), document.querySelector('[role="status"]')?.closest('.z-40')];
    return Math.max(...bands.filter((el) => el).map((el) => el!.getBoundingClientRect().bottom));
  });

describe('sign-in in the 960×620 window', () => {
  for (const lang of ['fr', 'en'] as const) {
    for (const banner of [false, true]) {
      it.each(STEPS.map((step) => [step.name, step] as const))(
        `${lang}${banner ? ' with the update banner' : ''}: %s fits, and focus never scrolls it`,
        async (name, step) => {
          const page = await openSignIn(lang, banner, step.noBrowser);
          await step.reach(page, lang);
          await page.screenshot({ path: join(SHOTS, `signin-${name}${banner ? '-banner' : ''}-${lang}.png`) });

          const still = await measure(page);
          expect(still.overflow).toEqual({ height: 0, width: 0 });
          expect(still.interactive.length).toBeGreaterThan(4);
          expect(outside(still.interactive)).toEqual([]);
          const heading = await page.getByRole('heading', { level: 1 }).boundingBox();
          expect(heading!.y).toBeGreaterThanOrEqual((await bandsBottom(page)) + 8);

          // Tab through every stop: nothing scrolls, and each focused element is in the window.
          const visited = new Set<string>();
          for (let stop = 0; stop <= still.interactive.length; stop++) {
            await page.keyboard.press('Tab');
            const now = await measure(page);
            expect(now.scrolled).toEqual([]);
            expect(outside(now.interactive)).toEqual([]);
            if (now.focused) visited.add(now.focused);
          }
          expect(visited.size).toBeGreaterThan(4);
        },
      );
    }
  }

  it.each(['fr', 'en'] as const)('%s: Escape cancels a waiting sign-in', async (lang) => {
    const page = await openSignIn(lang, false);
    await startWaiting(page, lang);
    await page.keyboard.press('Escape');
    await startButton(page, lang).waitFor();
    expect(await page.getByRole('img', { name: /QR/ }).count()).toBe(0);
    expect(await page.getByRole('alert').count()).toBe(0);
  });
});
