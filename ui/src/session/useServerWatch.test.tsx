import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { GameServer, ServerStatus } from '../api/records';
import { installHostStandIn } from '../testing/hostStandIn';
import type { ServiceAnswer, ServiceRequest } from '../testing/hostStandIn';
import { WATCH_INTERVAL_MS } from './serverWatch';
import * as Command from '../host/commands';

// The watcher in the whole signed-in page, on the one host stand-in: what reaches the desktop,
// and how many times the service is asked, with the servers screen open or not.

const host = installHostStandIn();
const { App } = await import('../App');
const { LangProvider } = await import('../i18n');
const { SERVERS_REFRESH_MS } = await import('../screens/servers');

const PROFILE = { id: 'u1', name: 'Élodie', image: null, verified: true, memberSince: '2026-11-08T14:20:00.000Z' };

function server(status: ServerStatus, address: string | null = '51.75.212.31:27015'): GameServer {
  return {
    id: 'srv_cs',
    name: 'Retake',
    status,
    region: 'eu-west',
    address,
    game: { slug: 'cs2', name: 'Counter-Strike 2' },
    plan: { name: 'Community', ramMb: 4096, vcpu: 3, diskGb: 40, slots: 32 },
    expiresAt: null,
  };
}

// The service: GET /servers answers `servers` (or `serversAnswer` once, when set).
let servers: GameServer[];
let serversAnswer: ServiceAnswer | null;
function route(request: ServiceRequest): ServiceAnswer {
  const path = new URL(request.url).pathname;
  if (path.endsWith('/me')) return { status: 200, body: PROFILE };
  if (path.endsWith('/servers')) {
    const once = serversAnswer;
    serversAnswer = null;
    return once ?? { status: 200, body: servers };
  }
  if (path.endsWith('/logout')) return { status: 204 };
  return { status: 200, body: [] };
}

// The toy overlay finds no WebGL here and keeps to its flat pictures.
vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);

const serverLoads = () => host.requestsTo('/servers').length;
const notices = () => host.notifications.map(({ title, body, tag }) => ({ title, body, tag }));

async function settle(ms = 0) {
  await act(() => vi.advanceTimersByTimeAsync(ms));
}

async function renderApp(tab = '') {
  history.replaceState(null, '', `/${tab}`);
  render(
    <LangProvider>
      <App />
    </LangProvider>,
  );
  await settle();
  expect(screen.getByRole('navigation')).toBeTruthy();
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  localStorage.setItem('velto.lang', 'fr');
  // A session of its own per test: a load of an earlier one tells nothing about it.
  host.storedToken = `tok_${Math.random().toString(36).slice(2)}`;
  host.route = route;
  host.clearRecords();
  host.failing.clear();
  servers = [server('PROVISIONING', null)];
  serversAnswer = null;
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  history.replaceState(null, '', '/');
});

describe('with the servers screen open', () => {
  it("announces from the screen's own loads, once, without asking the service more often", async () => {
    await renderApp();
    expect(serverLoads()).toBe(1);
    expect(notices()).toEqual([]); // the first load after the start says nothing

    servers = [server('RUNNING')];
    await settle(SERVERS_REFRESH_MS);
    expect(notices()).toEqual([
      { title: 'Ton serveur Retake est en ligne', body: '51.75.212.31:27015', tag: 'server:srv_cs' },
    ]);
    // Two minutes of the screen's 20 s beat: its loads only, and no second announcement.
    await settle(120_000 - SERVERS_REFRESH_MS);
    expect(serverLoads()).toBe(1 + 120_000 / SERVERS_REFRESH_MS);
    expect(notices()).toHaveLength(1);
  });
});

describe('on another tab', () => {
  it('loads every minute itself, speaks the current language, and a click opens the servers tab', async () => {
    servers = [server('RUNNING')];
    await renderApp('?tab=offers');
    expect(serverLoads()).toBe(1);
    await settle(WATCH_INTERVAL_MS - 1);
    expect(serverLoads()).toBe(1);
    await settle(1);
    expect(serverLoads()).toBe(2);

    fireEvent.click(screen.getByRole('button', { name: 'EN' }));
    servers = [server('SUSPENDED')];
    await settle(WATCH_INTERVAL_MS);
    expect(notices()).toEqual([{ title: 'Your server Retake is suspended', body: '51.75.212.31:27015', tag: 'server:srv_cs' }]);
    expect(host.notifications[0]!.action).toBe('Show my servers');
    expect(screen.queryByRole('heading', { name: 'My servers' })).toBeNull();

    await act(async () => host.clickNotification(host.notifications[0]!));
    await settle();
    expect(screen.getByRole('heading', { name: 'My servers' })).toBeTruthy();
  });

  it('a failed load is silent; a 401 on its load ends the session and nothing follows', async () => {
    await renderApp('?tab=offers');
    serversAnswer = { status: 500, body: { error: 'boom' } };
    await settle(WATCH_INTERVAL_MS);
    expect(serverLoads()).toBe(2);
    servers = [server('RUNNING')];
    serversAnswer = { status: 401, body: { error: 'invalid_token' } };
    await settle(WATCH_INTERVAL_MS);
    expect(serverLoads()).toBe(3);
    expect(host.storedToken).toBeNull();
    expect(host.requestsTo('/logout')).toHaveLength(1);
    expect(screen.queryByRole('navigation')).toBeNull();

    await settle(5 * WATCH_INTERVAL_MS);
    expect(serverLoads()).toBe(3);
    expect(notices()).toEqual([]);
  });

  it('stops at sign-out', async () => {
    await renderApp('?tab=account');
    fireEvent.click(screen.getByRole('button', { name: 'Se déconnecter' }));
    await settle();
    expect(screen.queryByRole('navigation')).toBeNull();
    const loads = serverLoads();
    servers = [server('RUNNING')];
    await settle(3 * WATCH_INTERVAL_MS);
    expect(serverLoads()).toBe(loads);
    expect(notices()).toEqual([]);
  });

  it('does nothing while status notifications are switched off', async () => {
    localStorage.setItem('velto.notify', 'off');
    await renderApp('?tab=offers');
    servers = [server('RUNNING')];
    await settle(3 * WATCH_INTERVAL_MS);
    expect(serverLoads()).toBe(0);
    expect(notices()).toEqual([]);
  });

  it('keeps watching for the status menu while running on when closed, with notifications off', async () => {
    localStorage.setItem('velto.notify', 'off');
    localStorage.setItem('velto.background', 'on');
    await renderApp('?tab=offers');
    servers = [server('RUNNING')];
    await settle(WATCH_INTERVAL_MS);
    expect(serverLoads()).toBe(2);
    expect(notices()).toEqual([]);
    // What the host last heard: the choice, with the watcher's last list in the page language.
    const menus = host.calls.filter((call) => call.command === Command.BackgroundSet).map((call) => call.args);
    expect(menus.at(-1)).toEqual({
      on: true,
      menu: {
        servers: [{ name: 'Retake', status: 'RUNNING', statusLabel: 'En ligne', address: '51.75.212.31:27015' }],
        copyAddress: "Copier l'adresse",
        toggle: 'Afficher / masquer',
        quit: 'Quitter Velto',
      },
    });
    expect(menus.some((menu) => (menu?.menu as { servers: { status: string }[] }).servers[0]?.status === 'PROVISIONING')).toBe(true);
  });

  it('stays silent when the desktop has no notification server', async () => {
    host.failing.set(Command.Notify, 'notifications are not available: no server');
    await renderApp('?tab=offers');
    servers = [server('RUNNING')];
    await settle(WATCH_INTERVAL_MS);
    expect(host.commands.filter((call) => call.command === Command.Notify)).toEqual([]);
    expect(host.calls.filter((call) => call.command === Command.Notify)).toHaveLength(1);
    expect(screen.getByRole('navigation')).toBeTruthy();
  });
});
