import { mkdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { useBrowser } from './browser';

// Every screen and step of the preview, in both languages: the accessibility rule engine finds
// nothing serious, and a picture of each is kept for a person to look at.

const browser = useBrowser({ webgl: false });

const axeSource = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
const SHOTS = join(import.meta.dirname, '..', '..', 'test-artifacts', 'screens');
mkdirSync(SHOTS, { recursive: true });

type Lang = 'fr' | 'en';

interface Step {
  name: string;
  path: string;
  signedIn: boolean;
  /** The page's clock is the test's, from 14:05 on 21 December 2026 in Paris. */
  clock?: boolean;
  /** Brings the page to the step and waits until it shows. */
  reach: (page: Page, lang: Lang) => Promise<unknown>;
}

// The servers screen reloads its list on this beat.
const SERVERS_RELOAD_MS = 20_000;

const t = (lang: Lang, fr: string, en: string) => (lang === 'fr' ? fr : en);

const STEPS: Step[] = [
  {
    name: 'signin-idle',
    path: '/',
    signedIn: false,
    reach: (page, lang) => page.getByRole('button', { name: t(lang, 'Se connecter avec Discord', 'Sign in with Discord') }).waitFor(),
  },
  {
    name: 'signin-waiting',
    path: '/?mock=wait',
    signedIn: false,
    async reach(page, lang) {
      await page.getByRole('button', { name: t(lang, 'Se connecter avec Discord', 'Sign in with Discord') }).click();
      await page.getByRole('img', { name: /QR/ }).waitFor();
    },
  },
  {
    name: 'servers',
    path: '/',
    signedIn: true,
    reach: (page, lang) => page.getByRole('button', { name: t(lang, "Copier l'adresse de Clan du Nord", 'Copy the address of Clan du Nord') }).waitFor(),
  },
  {
    name: 'servers-offline',
    path: '/?mock=offline',
    signedIn: true,
    clock: true,
    async reach(page, lang) {
      await page.getByRole('button', { name: t(lang, "Copier l'adresse de Clan du Nord", 'Copy the address of Clan du Nord') }).waitFor();
      // The next reload finds the service gone.
      await page.clock.runFor(SERVERS_RELOAD_MS);
      await page.getByText(t(lang, 'Hors ligne', 'Offline'), { exact: false }).first().waitFor();
      await page.getByText(t(lang, 'En ligne · à', 'Online · at'), { exact: false }).first().waitFor();
    },
  },
  {
    name: 'servers-empty',
    path: '/?mock=empty',
    signedIn: true,
    reach: (page, lang) => page.getByRole('heading', { name: t(lang, 'Pas encore de serveur.', 'No server yet.') }).waitFor(),
  },
  {
    name: 'servers-update',
    path: '/?mock=update',
    signedIn: true,
    reach: (page, lang) => page.getByRole('button', { name: t(lang, 'Mettre à jour', 'Update'), exact: true }).first().waitFor(),
  },
  {
    name: 'plans',
    path: '/?tab=offers',
    signedIn: true,
    reach: (page) => page.locator('li[data-game="palworld"]').waitFor(),
  },
  {
    name: 'plan-page',
    path: '/?tab=offers&game=minecraft',
    signedIn: true,
    reach: (page, lang) => page.getByRole('button', { name: lang === 'fr' ? /^Payer/ : /^Pay for/ }).waitFor(),
  },
  {
    name: 'account',
    path: '/?tab=account',
    signedIn: true,
    reach: (page, lang) => page.getByRole('button', { name: t(lang, 'Se déconnecter', 'Sign out') }).waitFor(),
  },
];

async function openStep(step: Step, lang: Lang): Promise<Page> {
  const page = await browser.open({
    path: step.path,
    context: { timezoneId: 'Europe/Paris', reducedMotion: 'reduce' },
    beforeLoad: async (p) => {
      if (step.clock) await p.clock.install({ time: new Date('2026-12-21T14:05:00+01:00') });
      await p.context().route('https://velto.gg/**', (route) => route.fulfill({ contentType: 'text/html', body: 'ok' }));
      await p.addInitScript(
        ([chosen, signedIn]) => {
          localStorage.setItem('velto.lang', chosen);
          if (signedIn) localStorage.setItem('velto.mock.token', 'preview');
        },
        [lang, step.signedIn] as const,
      );
    },
  });
  await step.reach(page, lang);
  return page;
}

interface Violation {
  id: string;
  impact: string | null;
  nodes: { target: string[]; failureSummary?: string }[];
}

async function seriousViolations(page: Page): Promise<string[]> {
  await page.addScriptTag({ path: axeSource });
  const violations = await page.evaluate(async () => {
    const axe = (window as unknown as { axe: { run: (context: Document, options: object) => Promise<{ violations: Violation[] }> } }).axe;
    // Colour contrast included: 4.5:1 for text, 3:1 for large text.
    const result = await axe.run(document, { rules: { 'color-contrast': { enabled: true } } });
    return result.violations.map((v) => ({
      id: v.id,
      impact: v.impact,
      nodes: v.nodes.map((n) => ({ target: n.target, failureSummary: n.failureSummary })),
    }));
  });
  return violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ') + (n.failureSummary ? ` [${n.failureSummary}]` : '')).join(', ')}`);
}

// The headings shown whose lines are not balanced.
function unbalancedHeadings(page: Page): Promise<string[]> {
  return page.evaluate(() =>
    [...document.querySelectorAll<HTMLElement>('h1, h2, h3')]
      .filter((heading) => heading.getClientRects().length > 0 && getComputedStyle(heading).textWrapStyle !== 'balance')
      .map((heading) => heading.textContent ?? ''),
  );
}

describe('every screen and step', () => {
  for (const lang of ['fr', 'en'] as const) {
    it.each(STEPS.map((step) => [step.name, step] as const))(`${lang}: %s has no serious accessibility fault`, async (name, step) => {
      const page = await openStep(step, lang);
      await page.screenshot({ path: join(SHOTS, `${name}-${lang}.png`) });
      expect(await seriousViolations(page)).toEqual([]);
      expect(await unbalancedHeadings(page)).toEqual([]);
    });
  }
});

it('the rule engine runs on these pages: an unnamed button in one is a serious fault', async () => {
  const page = await openStep(STEPS[2]!, 'fr');
  await page.evaluate(() => {
    const button = document.createElement('button');
    button.innerHTML = '<svg width="10" height="10"></svg>';
    document.querySelector('main')!.append(button);
  });
  expect(await seriousViolations(page)).toEqual([expect.stringMatching(/^button-name \(critical\): main > button/)]);
});

