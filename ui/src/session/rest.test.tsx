import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { GameServer, ServerStatus } from '../api/records';
import * as Command from '../host/commands';
import { installHostStandIn } from '../testing/hostStandIn';
import type { ServiceAnswer, ServiceRequest } from '../testing/hostStandIn';
import { REST_AFTER_MS, handOver, restAfterMs, resumeAddress, takeHandover } from './rest';

// The page's rest while hidden: when the signed-in page asks the host to rest it and what it
// hands on, and what the resting page does with it, on the one host stand-in.

const host = installHostStandIn();
const { App } = await import('../App');
const { LangProvider } = await import('../i18n');
const { watchWhileResting } = await import('./restingWatch');

const PROFILE = { id: 'u1', name: 'Élodie', image: null, verified: true, memberSince: '2026-11-08T14:20:00.000Z' };

function server(status: ServerStatus): GameServer {
  return {
    id: 'srv_cs',
    name: 'Retake',
    status,
    region: 'eu-west',
    address: '51.75.212.31:27015',
    game: { slug: 'cs2', name: 'Counter-Strike 2' },
    plan: { name: 'Community', ramMb: 4096, vcpu: 3, diskGb: 40, slots: 32 },
    expiresAt: null,
  };
}

let servers: GameServer[];
function route(request: ServiceRequest): ServiceAnswer {
  const path = new URL(request.url).pathname;
  if (path.endsWith('/me')) return { status: 200, body: PROFILE };
  if (path.endsWith('/servers')) return { status: 200, body: servers };
  return { status: 200, body: [] };
}

vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);

let hidden = false;
Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
function setHidden(value: boolean) {
  hidden = value;
  document.dispatchEvent(new Event('visibilitychange'));
}

const calls = (command: string) => host.commands.filter((call) => call.command === command);
const settle = async (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

async function renderApp(search = '') {
  history.replaceState(null, '', `/${search}`);
  render(
    <LangProvider>
      <App />
    </LangProvider>,
  );
  await settle();
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  sessionStorage.clear();
  localStorage.setItem('velto.lang', 'fr');
  host.storedToken = `tok_${Math.random().toString(36).slice(2)}`;
  host.route = route;
  host.clearRecords();
  servers = [server('RUNNING')];
  hidden = false;
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  history.replaceState(null, '', '/');
});

describe('the rest delay and the address to wake at', () => {
  it.each([
    ['', false, REST_AFTER_MS],
    ['?restAfter=2', false, 2000],
    ['?tab=offers&restAfter=0.5', false, 500],
    ['?restAfter=0', false, REST_AFTER_MS],
    ['?restAfter=-3', false, REST_AFTER_MS],
    ['?restAfter=soon', false, REST_AFTER_MS],
    // Driven by WebDriver, only when asked.
    ['', true, null],
    ['?restAfter=soon', true, null],
    ['?restAfter=2', true, 2000],
  ])('%j, driven %j, rests after %j ms', (search, driven, ms) => expect(restAfterMs(search, driven)).toBe(ms));

  it.each([
    ['servers', '', 'index.html'],
    ['offers', '?tab=servers', 'index.html?tab=offers'],
    ['a b&c', '', 'index.html?tab=a%20b%26c'],
    ['servers', '?tab=offers&restAfter=5', 'index.html?restAfter=5'],
    ['account', '?restAfter=5&x=1', 'index.html?tab=account&restAfter=5'],
  ])('the %j tab from %j wakes at %j', (tab, search, address) => expect(resumeAddress(tab, search)).toBe(address));
});

describe('the servers list handed on', () => {
  it('is read once, and only while recent', () => {
    handOver([server('STOPPED')], 1_000);
    expect(takeHandover(2_000)).toEqual([server('STOPPED')]);
    expect(takeHandover(2_000)).toBeUndefined();
    handOver([server('STOPPED')], 1_000);
    expect(takeHandover(1_000 + 151_000)).toBeUndefined();
    sessionStorage.setItem('velto.watch.handover', '{not json');
    expect(takeHandover()).toBeUndefined();
  });
});

describe('the signed-in page', () => {
  it('tells the host once its first screen is drawn with its data', async () => {
    let answer: (servers: ServiceAnswer) => void = () => {};
    host.route = (request) =>
      request.url.endsWith('/servers') ? new Promise<ServiceAnswer>((resolve) => (answer = resolve)) : route(request);
    await renderApp();
    await settle(100);
    expect(screen.getByRole('navigation')).toBeTruthy();
    expect(calls(Command.WindowAwake)).toEqual([]);
    answer({ status: 200, body: servers });
    await settle(100);
    expect(screen.getByText('Retake')).toBeTruthy();
    expect(calls(Command.WindowAwake)).toHaveLength(1);
  });

  it('rests after the delay hidden, on its tab, handing on the servers it last saw', async () => {
    await renderApp('?tab=offers');
    setHidden(true);
    await settle(REST_AFTER_MS - 1);
    expect(calls(Command.WindowRest)).toEqual([]);
    await settle(1);
    expect(calls(Command.WindowRest)).toEqual([
      { command: Command.WindowRest, args: { document: 'rest.html', resume: 'index.html?tab=offers' } },
    ]);
    expect(takeHandover()).toEqual([server('RUNNING')]);
  });

  it('stays when shown again before the delay, and the delay starts over when hidden again', async () => {
    await renderApp();
    setHidden(true);
    await settle(REST_AFTER_MS - 1000);
    setHidden(false);
    await settle(REST_AFTER_MS);
    setHidden(true);
    await settle(REST_AFTER_MS - 1000);
    expect(calls(Command.WindowRest)).toEqual([]);
    await settle(1000);
    expect(calls(Command.WindowRest)).toHaveLength(1);
  });

  it('signed out, never rests: the sign-in keeps its place', async () => {
    host.storedToken = null;
    await renderApp();
    setHidden(true);
    await settle(REST_AFTER_MS * 3);
    expect(calls(Command.WindowRest)).toEqual([]);
  });
});

describe('the resting page', () => {
  const notices = () => host.notifications.map(({ title, body }) => ({ title, body }));

  it('announces what changed since the page before it last looked, then goes on every minute', async () => {
    handOver([server('RUNNING')]);
    servers = [server('STOPPED')];
    const stop = await watchWhileResting();
    await settle();
    expect(notices()).toEqual([{ title: 'Ton serveur Retake est arrêté', body: '51.75.212.31:27015' }]);
    // The next page goes on from the list the resting page saw last.
    expect(takeHandover()).toEqual([server('STOPPED')]);
    servers = [server('RUNNING')];
    await settle(60_000);
    expect(notices()[1]).toEqual({ title: 'Ton serveur Retake est de nouveau en ligne', body: '51.75.212.31:27015' });
    stop?.();
  });

  it('a click on its notification wakes the page on the servers tab', async () => {
    handOver([server('RUNNING')]);
    servers = [server('STOPPED')];
    const stop = await watchWhileResting();
    await settle();
    stop?.();
    await act(async () => host.clickNotification(host.notifications[0]!));
    // The host wakes the page at the tab it rested on; the click's choice wins.
    await renderApp('?tab=offers');
    expect(screen.getByRole('heading', { name: 'Mes serveurs' })).toBeTruthy();
    cleanup();
    await renderApp('?tab=offers');
    expect(screen.getByRole('heading', { name: 'Offres' })).toBeTruthy();
  });

  it('with nothing to hand on, its first list only sets what it knows', async () => {
    const stop = await watchWhileResting();
    await settle();
    expect(host.requestsTo('/servers')).toHaveLength(1);
    expect(notices()).toEqual([]);
    stop?.();
  });

  it.each([
    ['signed out', () => (host.storedToken = null)],
    ['notifications and the background mode off', () => localStorage.setItem('velto.notify', 'off')],
  ])('%s, watches nothing', async (_case, arrange) => {
    arrange();
    expect(await watchWhileResting()).toBeNull();
    await settle(120_000);
    expect(host.requestsTo('/servers')).toEqual([]);
  });
});
