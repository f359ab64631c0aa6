import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { GameServer } from '../../api';
import { LangProvider } from '../../i18n';
import { deferred, installHostStandIn } from '../../testing/hostStandIn';
import type { ServiceAnswer } from '../../testing/hostStandIn';

const service = installHostStandIn();
const { ServersScreen, SERVERS_REFRESH_MS } = await import('./ServersScreen');
const { READ_DEADLINE_MS } = await import('../../api');

function server(id: string, overrides: Partial<GameServer> = {}): GameServer {
  return {
    id,
    name: `Server ${id}`,
    status: 'RUNNING',
    region: 'eu-west',
    address: `${id}.example.test:25565`,
    game: { slug: 'minecraft', name: 'Minecraft' },
    plan: { name: 'Pro', ramMb: 6144, vcpu: 2, diskGb: 40, slots: 40 },
    expiresAt: '2027-01-14T12:00:00.000Z',
    ...overrides,
  };
}

/** Answers GET /servers with each of `answers` in turn, the last one from then on. */
function serversAnswer(...answers: (ServiceAnswer | Promise<ServiceAnswer>)[]) {
  let n = 0;
  service.route = () => answers[Math.min(n++, answers.length - 1)]!;
}

const ok = (list: GameServer[]): ServiceAnswer => ({ status: 200, body: list });
const RETRY_TEXT = 'Impossible de charger tes serveurs. Nouvel essai dans quelques secondes…';

function renderScreen(onSignOut = vi.fn(), onShop = vi.fn(), lang: 'fr' | 'en' = 'fr') {
  localStorage.setItem('velto.lang', lang);
  const view = render(
    <LangProvider>
      <ServersScreen token="tok_123" onSignOut={onSignOut} onShop={onShop} />
    </LangProvider>,
  );
  return { ...view, onSignOut, onShop };
}

/** Lets the host calls and React updates of an answer run through. */
async function settle(ms = 0) {
  await act(() => vi.advanceTimersByTimeAsync(ms));
}

const consoleError = vi.spyOn(console, 'error');

beforeEach(() => {
  vi.useFakeTimers();
  service.clearRecords();
  consoleError.mockClear();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  // No act() or state-after-unmount complaints from React.
  expect(consoleError).not.toHaveBeenCalled();
});

describe('ServersScreen loading', () => {
  it('shows placeholders until the first answer, then the cards with the bearer token', async () => {
    const answer = deferred<ServiceAnswer>();
    serversAnswer(answer.promise);
    renderScreen();
    expect(screen.getByTestId('server-placeholders').children).toHaveLength(3);
    await settle();
    expect(service.requestsTo('/servers')).toHaveLength(1);
    expect(service.requests[0]!.headers).toContainEqual(['authorization', 'Bearer tok_123']);

    answer.resolve(ok([server('a'), server('b')]));
    await settle();
    expect(screen.queryByTestId('server-placeholders')).toBeNull();
    expect(screen.getAllByRole('listitem')).toHaveLength(2);
  });

  it('keeps the 20 s beat through failures and clears the message at the first success', async () => {
    serversAnswer({ status: 500 }, { status: 503 }, ok([server('a')]));
    renderScreen();
    await settle();
    expect(screen.getByText(RETRY_TEXT)).toBeTruthy();

    await settle(SERVERS_REFRESH_MS - 1);
    expect(service.requests).toHaveLength(1);
    await settle(1);
    expect(service.requests).toHaveLength(2);
    expect(screen.getByText(RETRY_TEXT)).toBeTruthy();

    await settle(SERVERS_REFRESH_MS);
    expect(service.requests).toHaveLength(3);
    expect(screen.queryByText(RETRY_TEXT)).toBeNull();
    expect(screen.getAllByRole('listitem')).toHaveLength(1);
  });

  it('a failure after a success keeps the list and shows no message', async () => {
    serversAnswer(ok([server('a'), server('b')]), { status: 500 });
    renderScreen();
    await settle();
    await settle(SERVERS_REFRESH_MS);
    expect(service.requests).toHaveLength(2);
    expect(screen.getAllByRole('listitem')).toHaveLength(2);
    expect(screen.queryByText(RETRY_TEXT)).toBeNull();
  });

  it.each([
    ['fr', 'Hors ligne — dernière mise à jour à 14:32', 'Réessayer', 'Tes serveurs de jeu et leur état.', 'En ligne', 'En ligne · à 14:32'],
    ['en', 'Offline — last updated 14:32', 'Retry', 'Your game servers and their status.', 'Online', 'Online · at 14:32'],
  ] as const)('%s: an unreachable service keeps the last list, says since when, and Retry loads at once', async (lang, line, retry, lead, current, lastKnown) => {
    vi.setSystemTime(new Date(2026, 11, 21, 14, 32, 50));
    const hanging = new Promise<ServiceAnswer>(() => {});
    serversAnswer(ok([server('a')]), hanging, ok([server('a'), server('b')]));
    renderScreen(vi.fn(), vi.fn(), lang);
    await settle();
    expect(screen.getByText(lead)).toBeTruthy();
    const dotOf = (label: string) => screen.getByText(label).querySelector('[data-dot]')?.getAttribute('data-dot');
    expect(dotOf(current)).toBe('ok');
    await settle(SERVERS_REFRESH_MS + READ_DEADLINE_MS);
    expect(screen.getAllByRole('listitem')).toHaveLength(1);
    const status = screen.getByRole('status');
    expect(status.textContent).toBe(line + retry);
    expect(screen.queryByText(lead)).toBeNull();
    // The status reads as last known, without its colour, until a load succeeds.
    expect(screen.queryByText(current)).toBeNull();
    expect(dotOf(lastKnown)).toBe('mist-400');
    expect(screen.getByText(lastKnown).getAttribute('data-last-known')).toBe('');

    fireEvent.click(screen.getByRole('button', { name: retry }));
    await settle();
    expect(service.requests).toHaveLength(3);
    expect(screen.queryByRole('status')).toBeNull();
    expect(screen.getAllByRole('listitem')).toHaveLength(2);
    expect(screen.getAllByText(current).map((pill) => pill.querySelector('[data-dot]')?.getAttribute('data-dot'))).toEqual(['ok', 'ok']);
    expect(screen.queryByText(lastKnown)).toBeNull();
  });

  it('the retry button under the first failure loads at once', async () => {
    serversAnswer({ status: 503 }, ok([server('a')]));
    renderScreen();
    await settle();
    expect(screen.getByText(RETRY_TEXT)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Réessayer' }));
    await settle();
    expect(service.requests).toHaveLength(2);
    expect(screen.getAllByRole('listitem')).toHaveLength(1);
  });

  it('announces status changes between loads, not the first list', async () => {
    serversAnswer(
      ok([server('a', { name: 'Survie', status: 'PROVISIONING' }), server('b', { name: 'Clan' })]),
      ok([server('a', { name: 'Survie', status: 'RUNNING' }), server('b', { name: 'Clan' })]),
      ok([server('a', { name: 'Survie', status: 'STOPPED' }), server('b', { name: 'Clan', status: 'SUSPENDED' })]),
    );
    renderScreen();
    await settle();
    const announcer = screen.getByTestId('status-announcer');
    expect(announcer.getAttribute('aria-live')).toBe('polite');
    expect(announcer.textContent).toBe('');
    await settle(SERVERS_REFRESH_MS);
    expect(announcer.textContent).toBe('Survie : En ligne');
    await settle(SERVERS_REFRESH_MS);
    expect(announcer.textContent).toBe('Survie : Arrêté. Clan : Suspendu');
  });

  it('a hanging read is cancelled at its deadline and fails; the beat goes on', async () => {
    serversAnswer(new Promise<ServiceAnswer>(() => {}));
    renderScreen();
    await settle(READ_DEADLINE_MS - 1);
    expect(screen.getByTestId('server-placeholders')).toBeTruthy();
    expect(service.cancelled).toEqual([]);
    await settle(1);
    expect(service.cancelled).toHaveLength(1);
    expect(screen.getByText(RETRY_TEXT)).toBeTruthy();
    await settle(3 * SERVERS_REFRESH_MS - READ_DEADLINE_MS);
    expect(service.requests).toHaveLength(4);
    expect(service.cancelled).toHaveLength(3);
  });

  it('stops loading when the screen goes and drops the answer still on its way', async () => {
    const late = deferred<ServiceAnswer>();
    serversAnswer(late.promise);
    const { unmount } = renderScreen();
    await settle();
    unmount();
    late.resolve(ok([server('a')]));
    await settle(5 * SERVERS_REFRESH_MS);
    expect(service.requests).toHaveLength(1);
  });

  it.each([
    ['while shown', false],
    ['after the screen has gone', true],
  ])('a 401 signs out %s', async (_name, leaveFirst) => {
    const refused = deferred<ServiceAnswer>();
    serversAnswer(ok([server('a')]), refused.promise);
    const { unmount, onSignOut } = renderScreen();
    await settle(SERVERS_REFRESH_MS);
    if (leaveFirst) unmount();
    refused.resolve({ status: 401 });
    await settle();
    expect(onSignOut).toHaveBeenCalledTimes(1);
  });
});

describe('ServersScreen cards', () => {
  it('renders status, address, resources and renewal, and copes with unknown statuses', async () => {
    serversAnswer(
      ok([
        server('a'),
        server('b', { status: 'PROVISIONING', address: null, expiresAt: null }),
        server('c', { status: 'SUSPENDED', plan: { name: 'Lite', ramMb: 1536, vcpu: 1, diskGb: 10, slots: 4 } }),
        server('d', { status: 'HIBERNATING' as GameServer['status'] }),
      ]),
    );
    renderScreen();
    await settle();
    const [a, b, c, d] = screen.getAllByRole('listitem');
    expect(a!.textContent).toContain('En ligne');
    expect(a!.querySelector('[data-dot]')?.getAttribute('data-dot')).toBe('ok');
    expect(a!.textContent).toContain('Minecraft · Offre Pro');
    expect(a!.textContent).toContain('a.example.test:25565');
    expect(a!.textContent).toContain('6 Go · 2 vCPU · 40 Go SSD · renouvellement le 14\u00a0janvier\u00a02027');

    expect(b!.textContent).toContain('Déploiement…');
    expect(b!.querySelector('[data-dot]')?.getAttribute('data-dot')).toBe('warn');
    expect(b!.textContent).toContain('Adresse disponible une fois déployé');
    expect(b!.querySelector('button')).toBeNull();
    expect(b!.textContent).toMatch(/40 Go SSD$/);

    expect(c!.querySelector('[data-dot]')?.getAttribute('data-dot')).toBe('danger');
    expect(c!.textContent).toContain('1.5 Go · 1 vCPU');

    expect(d!.textContent).toContain('HIBERNATING');
    expect(a!.querySelector('[data-toy-card="minecraft"]')?.hasAttribute('data-toy-turn')).toBe(false);
    expect(a!.querySelector('[data-toy-hover]')).toBeTruthy();
  });

  it('a refresh keeps existing cards in place; only new ones enter, 60 ms apart', async () => {
    serversAnswer(
      ok([server('a'), server('b'), server('c')]),
      ok([server('new'), server('a'), server('b'), server('c', { status: 'STOPPED' })]),
    );
    renderScreen();
    await settle();
    const before = screen.getAllByRole('listitem');
    expect(before.map((item) => item.style.animationDelay)).toEqual(['0ms', '60ms', '120ms']);

    await settle(SERVERS_REFRESH_MS);
    const after = screen.getAllByRole('listitem');
    expect(after.slice(1)).toEqual(before);
    expect(after[0]).not.toBe(before[0]);
    expect(after[3]!.textContent).toContain('Arrêté');
    // The moved cards keep the delay they entered with.
    expect(after.map((item) => item.style.animationDelay)).toEqual(['0ms', '0ms', '60ms', '120ms']);
  });

  it('the fourth card enters 180 ms after the first', async () => {
    serversAnswer(ok(['a', 'b', 'c', 'd'].map((id) => server(id))));
    renderScreen();
    await settle();
    expect(screen.getAllByRole('listitem')[3]!.style.animationDelay).toBe('180ms');
  });

  it('an empty list shows the empty state with five turning dark toys and a way to the plans', async () => {
    serversAnswer(ok([]));
    const { onShop, container } = renderScreen();
    await settle();
    expect(screen.getByText('Pas encore de serveur.')).toBeTruthy();
    const toys = [...container.querySelectorAll('[data-toy-card]')];
    expect(toys.map((toy) => toy.getAttribute('data-toy-card'))).toEqual([
      'minecraft',
      'cs2',
      'valheim',
      'rust',
      'palworld',
    ]);
    expect(toys.every((toy) => toy.hasAttribute('data-toy-turn'))).toBe(true);
    expect((toys[1]!.parentElement as HTMLElement).style.cssText).toBe('left: 0%; top: 4%; width: 26%;');
    fireEvent.click(screen.getByRole('button', { name: /Voir les offres/ }));
    expect(onShop).toHaveBeenCalledTimes(1);
  });
});
