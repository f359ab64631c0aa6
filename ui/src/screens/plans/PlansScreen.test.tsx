import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CatalogGame, CatalogPlan } from '../../api';
import { LangProvider } from '../../i18n';
import { deferred, installHostStandIn } from '../../testing/hostStandIn';
import type { ServiceAnswer } from '../../testing/hostStandIn';
import * as Command from '../../host/commands';

const service = installHostStandIn();
const { PlansScreen } = await import('./PlansScreen');
const { OPENED_NOTE_MS } = await import('../../shared');

const NBSP = '\u00a0';

function plan(slug: string, priceEur: number, popular = false, extra: Partial<CatalogPlan> = {}): CatalogPlan {
  return { slug, name: slug.toUpperCase(), ramGb: 4, vcpu: 2, diskGb: 30, slots: 12, priceEur, popular, ...extra };
}

const CATALOG: CatalogGame[] = [
  {
    slug: 'minecraft',
    name: 'Minecraft',
    tagline: 'Survie, Vanilla',
    taglineEn: 'Survival, vanilla',
    url: 'https://velto.gg/jeux/minecraft',
    plans: [plan('starter', 4.99), plan('pro', 11.99, true, { ramGb: 6, slots: 40 }), plan('ultimate', 22.99)],
  },
  {
    slug: 'cs2',
    name: 'Counter-Strike 2',
    tagline: 'Serveurs compétitifs',
    url: 'https://velto.gg/jeux/cs2',
    plans: [plan('5v5', 7.99), plan('community', 14.99)],
  },
  {
    slug: 'valheim',
    name: 'Valheim',
    tagline: 'Monde dédié',
    taglineEn: '',
    url: 'https://velto.gg/jeux/valheim',
    plans: [plan('clan', 8.99, true)],
  },
];

function catalogAnswer(answer: ServiceAnswer | Promise<ServiceAnswer> = { status: 200, body: CATALOG }) {
  service.route = () => answer;
}

async function renderScreen({ lang = 'fr', query = '' }: { lang?: 'fr' | 'en'; query?: string } = {}) {
  localStorage.setItem('velto.lang', lang);
  history.replaceState(null, '', `/${query}`);
  const view = render(
    <LangProvider>
      <PlansScreen />
    </LangProvider>,
  );
  await act(async () => {});
  return view;
}

const entry = (container: HTMLElement, slug: string) =>
  container.querySelector<HTMLElement>(`li[data-game="${slug}"]`)!;
const checkedPlan = () => screen.getByRole('radio', { checked: true }).getAttribute('data-plan');
const consoleError = vi.spyOn(console, 'error');

beforeEach(() => {
  service.clearRecords();
  service.onCommand = () => null;
  consoleError.mockClear();
  catalogAnswer();
});

afterEach(() => {
  cleanup();
  localStorage.clear();
  expect(consoleError).not.toHaveBeenCalled();
});

describe('PlansScreen list', () => {
  it('shows two placeholders until the catalogue arrives, asked once without a token', async () => {
    const answer = deferred<ServiceAnswer>();
    catalogAnswer(answer.promise);
    const { container } = await renderScreen();
    expect(screen.getByTestId('plan-placeholders').children).toHaveLength(2);
    answer.resolve({ status: 200, body: CATALOG });
    await act(async () => {});
    expect(container.querySelectorAll('li[data-game]')).toHaveLength(3);
    expect(service.requestsTo('/catalog')).toHaveLength(1);
    expect(service.requests[0]!.headers.some(([name]) => name === 'authorization')).toBe(false);
  });

  it.each([
    ['fr', 'minecraft', `dès 4,99${NBSP}€ /mois`, 'Survie, Vanilla'],
    ['en', 'minecraft', 'from €4.99 /mo', 'Survival, vanilla'],
    ['en', 'cs2', 'from €7.99 /mo', 'Serveurs compétitifs'],
    ['en', 'valheim', 'from €8.99 /mo', 'Monde dédié'],
  ] as const)('%s card of %s: "from" price and tagline', async (lang, slug, from, tagline) => {
    const { container } = await renderScreen({ lang });
    const card = within(entry(container, slug)).getAllByRole('button')[0]!;
    expect(card.textContent).toContain(from);
    expect(card.textContent).toContain(tagline);
  });

  it('lists one pill per plan, popular ones highlighted', async () => {
    const { container } = await renderScreen({ lang: 'en' });
    const pills = [...entry(container, 'minecraft').querySelectorAll('button[data-plan]')];
    expect(pills.map((pill) => pill.textContent)).toEqual([
      'STARTER · €4.99',
      'PRO · €11.99',
      'ULTIMATE · €22.99',
    ]);
    expect(pills.map((pill) => pill.className.includes('bg-peri-600'))).toEqual([false, true, false]);
    const single = entry(container, 'valheim').querySelector('button[data-plan]')!;
    expect(single.className).toContain('bg-peri-600');
  });

  it('a failed catalogue shows its line and nothing else, and is not asked again', async () => {
    catalogAnswer({ status: 500 });
    const { container } = await renderScreen();
    expect(screen.getByText('Impossible de charger les offres.')).toBeTruthy();
    expect(container.querySelector('li')).toBeNull();
    expect(screen.queryByTestId('plan-placeholders')).toBeNull();
    expect(service.requests).toHaveLength(1);
  });
});

describe('PlansScreen plan page', () => {
  it.each([
    ['the card', null, 'pro'],
    ['a plan pill', 'ultimate', 'ultimate'],
  ])('%s opens the page with the right plan chosen', async (_name, pill, chosen) => {
    const { container } = await renderScreen();
    const target = pill
      ? entry(container, 'minecraft').querySelector<HTMLElement>(`button[data-plan="${pill}"]`)!
      : within(entry(container, 'minecraft')).getAllByRole('button')[0]!;
    fireEvent.click(target);
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Minecraft');
    expect(checkedPlan()).toBe(chosen);
  });

  it.each([
    ['?game=cs2&plan=5v5', 'Counter-Strike 2', '5v5'],
    ['?game=minecraft&plan=nope', 'Minecraft', 'pro'],
    ['?game=cs2', 'Counter-Strike 2', '5v5'],
  ])('the address %s opens its page once the catalogue is in', async (query, heading, chosen) => {
    await renderScreen({ query });
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe(heading);
    expect(checkedPlan()).toBe(chosen);
  });

  it.each(['?game=tetris', '?game=&plan=pro'])('the address %s shows the list', async (query) => {
    await renderScreen({ query });
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Offres');
  });

  it('picking a plan updates the specifications and the pay button; back returns to the list', async () => {
    await renderScreen({ query: '?game=minecraft', lang: 'en' });
    const specRows = () => screen.getByRole('region', { name: /plan$/ });
    expect(specRows().getAttribute('aria-label')).toBe('PRO plan');
    expect(
      [...specRows().children].map((row) => [row.getAttribute('title'), row.textContent]),
    ).toEqual([
      ['Memory', 'RAM 6 GB'],
      ['Processor', '2 vCPU'],
      ['SSD storage', 'SSD 30 GB'],
      ['Players', '40 players'],
    ]);
    expect(screen.getByRole('button', { name: /^Pay for/ }).textContent).toBe('Pay for PRO · €11.99');

    fireEvent.click(screen.getByRole('radio', { name: /STARTER/ }));
    expect(checkedPlan()).toBe('starter');
    expect(specRows().getAttribute('aria-label')).toBe('STARTER plan');
    expect(screen.getByRole('button', { name: /^Pay for/ }).textContent).toBe('Pay for STARTER · €4.99');

    fireEvent.click(screen.getByRole('button', { name: 'Plans' }));
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Plans');
  });

  it('arrow keys move the choice along the radio group', async () => {
    await renderScreen({ query: '?game=minecraft&plan=ultimate' });
    fireEvent.keyDown(screen.getByRole('radio', { checked: true }), { key: 'ArrowDown' });
    expect(checkedPlan()).toBe('starter');
    expect(document.activeElement?.getAttribute('data-plan')).toBe('starter');
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowUp' });
    expect(checkedPlan()).toBe('ultimate');
  });

  it.each([
    ['minecraft', 'pro'],
    ['cs2', null],
    ['valheim', null],
  ])('the popular badge on %s', async (slug, badged) => {
    await renderScreen({ query: `?game=${slug}` });
    const found = screen.queryAllByText('Populaire').map((badge) => badge.closest('[role="radio"]'));
    expect(found.map((card) => card?.getAttribute('data-plan'))).toEqual(badged ? [badged] : []);
  });

  it('the pay button opens the checkout link of the game and the chosen plan', async () => {
    await renderScreen({ query: '?game=cs2&plan=5v5' });
    fireEvent.click(screen.getByRole('button', { name: /^Payer/ }));
    await act(async () => {});
    expect(service.commands).toEqual([
      {
        command: Command.OpenUrl,
        args: { url: 'https://velto.gg/login?next=%2Fdashboard%3Fjeu%3Dcs2%26offre%3D5v5' },
      },
    ]);
    // A short confirmation takes the payment line's place for two seconds.
    expect(screen.getByRole('status').textContent).toBe('Ouvert dans ton navigateur');
  });

  it('the confirmation after paying lasts 2 s, then the payment line returns', async () => {
    await renderScreen({ query: '?game=cs2&plan=5v5', lang: 'en' });
    vi.useFakeTimers();
    try {
      fireEvent.click(screen.getByRole('button', { name: /^Pay for/ }));
      await act(() => vi.advanceTimersByTimeAsync(0));
      expect(screen.getByRole('status').textContent).toBe('Opened in your browser');
      await act(() => vi.advanceTimersByTimeAsync(OPENED_NOTE_MS - 1));
      expect(screen.getByRole('status').textContent).toBe('Opened in your browser');
      await act(() => vi.advanceTimersByTimeAsync(1));
      expect(screen.getByRole('status').textContent).toBe('Payment happens on velto.gg, in your browser.');
    } finally {
      vi.useRealTimers();
    }
  });

  it('a refused opener is not reported, nor confirmed', async () => {
    service.onCommand = () => {
      throw new Error('not allowed');
    };
    await renderScreen({ query: '?game=cs2' });
    fireEvent.click(screen.getByRole('button', { name: /^Payer/ }));
    await act(async () => {});
    expect(screen.getByRole('button', { name: /^Payer/ })).toBeTruthy();
    expect(screen.getByRole('status').textContent).toBe('Le paiement se fait sur velto.gg, dans ton navigateur.');
  });

  it('Escape on a game page goes back to the list', async () => {
    await renderScreen({ query: '?game=cs2' });
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Counter-Strike 2');
    fireEvent.keyDown(screen.getByRole('radio', { checked: true }), { key: 'Escape' });
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Offres');
  });

  it.each(['cs2', 'valheim'])('Escape from the %s page puts the focus back on that game', async (slug) => {
    const { container } = await renderScreen();
    const card = () => entry(container, slug).querySelector<HTMLButtonElement>('button')!;
    card().focus();
    fireEvent.click(card());
    fireEvent.keyDown(screen.getByRole('radio', { checked: true }), { key: 'Escape' });
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Offres');
    expect(document.activeElement).toBe(card());
  });

  it('a failed catalogue offers Retry, which loads it at once', async () => {
    catalogAnswer({ status: 503 });
    await renderScreen();
    expect(screen.getByText('Impossible de charger les offres.')).toBeTruthy();
    catalogAnswer();
    fireEvent.click(screen.getByRole('button', { name: 'Réessayer' }));
    expect(await screen.findByRole('heading', { level: 1, name: 'Offres' })).toBeTruthy();
    await waitFor(() => expect(screen.getAllByRole('listitem').length).toBeGreaterThan(0));
    expect(service.requestsTo('/catalog')).toHaveLength(2);
  });
});
