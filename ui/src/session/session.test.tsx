import { act, cleanup, fireEvent, render, renderHook, screen, waitFor } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installHostStandIn } from '../testing/hostStandIn';
import type { HostStandIn } from '../testing/hostStandIn';
import { startServiceServer } from '../testing/serviceServer';
import type { ServiceServer } from '../testing/serviceServer';
import * as Command from '../host/commands';

// The session's start-up, sign-in and sign-out in host mode, against a real local server.

let server: ServiceServer;
let host: HostStandIn;
let session: typeof import('./session');
let useSession: typeof import('./useSession').useSession;
let ui: { App: typeof import('../App').App; LangProvider: typeof import('../i18n').LangProvider };

const PROFILE = { id: 'u1', name: 'élodie', image: null, verified: true, memberSince: '2026-11-08T14:20:00.000Z' };

beforeAll(async () => {
  server = await startServiceServer();
  host = installHostStandIn('https://velto.gg');
  session = await import('./session');
  ({ useSession } = await import('./useSession'));
  const [{ App }, { LangProvider }] = await Promise.all([import('../App'), import('../i18n')]);
  ui = { App, LangProvider };
});
afterAll(async () => {
  delete window.__veltoHost;
  await server.close();
});
beforeEach(() => {
  server.received.length = 0;
  host.serviceOrigin = server.origin;
  host.calls.length = 0;
  host.failing.clear();
  localStorage.setItem('velto.lang', 'fr');
  server.answer('POST /api/desktop/logout', { status: 204 });
});
afterEach(cleanup);

const requests = () => server.received.map((r) => `${r.method} ${r.path} [${r.headers.authorization ?? ''}]`);

describe('restoreSession', () => {
  it('a refused token sends a logout with an empty bearer token and empties the store', async () => {
    host.storedToken = 'vt_refused';
    server.answer('GET /api/desktop/me', { status: 401 });
    expect(await session.restoreSession()).toBeNull();
    // HTTP drops the trailing space of "Bearer " on the wire; the page hands it to the host whole.
    expect(requests()).toEqual(['GET /api/desktop/me [Bearer vt_refused]', 'POST /api/desktop/logout [Bearer]']);
    const logoutCall = host.calls.find(
      (c) => c.command === Command.HttpFetch && (c.args?.clientConfig as { url: string }).url.endsWith('/logout'),
    );
    expect((logoutCall?.args?.clientConfig as { headers: unknown }).headers).toEqual([['authorization', 'Bearer ']]);
    expect(host.storedToken).toBeNull();
  });

  it.each([
    ['the service is unreachable', { status: 200, drop: true }],
    ['the service fails', { status: 502 }],
  ])('keeps the stored token when %s', async (_name, answer) => {
    host.storedToken = 'vt_kept';
    server.answer('GET /api/desktop/me', answer);
    expect(await session.restoreSession()).toBeNull();
    expect(host.storedToken).toBe('vt_kept');
    expect(host.calls.map((c) => c.command)).not.toContain(Command.TokenClear);
  });

  it('asks the service nothing when the store is empty', async () => {
    host.storedToken = '';
    expect(await session.restoreSession()).toBeNull();
    expect(server.received).toEqual([]);
  });

  it('a token read from the store that the service accepts gives the session', async () => {
    host.storedToken = 'vt_good';
    server.answer('GET /api/desktop/me', { status: 200, body: JSON.stringify(PROFILE) });
    expect(await session.restoreSession()).toEqual({ token: 'vt_good', profile: PROFILE });
  });
});

describe('completeSignIn', () => {
  it('stores the token before reading the profile, and fails if the profile cannot be read', async () => {
    host.storedToken = null;
    server.answer('GET /api/desktop/me', { status: 500 });
    await expect(session.completeSignIn('vt_new')).rejects.toThrow('HTTP 500');
    expect(host.storedToken).toBe('vt_new');
  });

  it('fails without asking the service when the host refuses the token', async () => {
    host.failing.set(Command.TokenSet, 'malformed token');
    await expect(session.completeSignIn('bad')).rejects.toThrow('malformed token');
    expect(server.received).toEqual([]);
  });
});

describe('App', () => {
  it('shows only the frame while booting, then the signed-in layout on the tab of the address', async () => {
    history.replaceState(null, '', '/?tab=offers');
    host.storedToken = 'vt_good';
    server.answer('GET /api/desktop/me', { status: 200, body: JSON.stringify(PROFILE) });
    render(
      <ui.LangProvider>
        <ui.App />
      </ui.LangProvider>,
    );
    // Booting: only the frame.
    expect(screen.getByRole('button', { name: 'Fermer' })).toBeTruthy();
    expect(screen.queryByRole('navigation')).toBeNull();

    const nav = await screen.findByRole('navigation', { name: 'Navigation' });
    expect(nav.querySelector('[aria-current="page"]')?.textContent).toContain('Offres');
    // The avatar initial of a name starting with a lower-case é.
    expect(screen.getByText('É')).toBeTruthy();
    expect(screen.getByText('Connecté')).toBeTruthy();
    history.replaceState(null, '', '/');
  });

  it('an unknown tab in the address leaves the panel empty and no navigation item current', async () => {
    history.replaceState(null, '', '/?tab=billing');
    host.storedToken = 'vt_good';
    server.answer('GET /api/desktop/me', { status: 200, body: JSON.stringify(PROFILE) });
    render(
      <ui.LangProvider>
        <ui.App />
      </ui.LangProvider>,
    );
    await screen.findByRole('navigation', { name: 'Navigation' });
    expect(document.querySelector('[aria-current]')).toBeNull();
    expect(screen.getByRole('main').childElementCount).toBe(0);
    fireEvent.click(screen.getByRole('button', { name: 'Compte' }));
    expect(screen.getByRole('button', { name: 'Compte' }).getAttribute('aria-current')).toBe('page');
    history.replaceState(null, '', '/');
  });

  it('shows the sign-in screen when the stored token is refused at start', async () => {
    host.storedToken = 'vt_refused';
    server.answer('GET /api/desktop/me', { status: 401 });
    render(
      <ui.LangProvider>
        <ui.App />
      </ui.LangProvider>,
    );
    await screen.findByRole('button', { name: /Se connecter avec Discord/ });
    expect(host.storedToken).toBeNull();
    expect(screen.getByRole('status').textContent).toBe('Ta session a expiré, reconnecte-toi.');
  });

  it.each([
    ['a 401 on the servers screen', 'servers', 401, 'Ta session a expiré, reconnecte-toi.'],
    ['the sign-out button', 'account', 200, null],
  ])('after %s the sign-in screen says whether the session ended, until the next sign-in starts', async (_how, tab, serversStatus, line) => {
    history.replaceState(null, '', `/?tab=${tab}`);
    host.storedToken = `vt_${tab}`;
    server.answer('GET /api/desktop/me', { status: 200, body: JSON.stringify(PROFILE) });
    server.answer('GET /api/desktop/orders', { status: 200, body: '[]' });
    server.answer('GET /api/desktop/servers', { status: serversStatus, body: '[]' });
    server.answer('POST /api/desktop/login', { status: 503 });
    render(
      <ui.LangProvider>
        <ui.App />
      </ui.LangProvider>,
    );
    await screen.findByRole('navigation', { name: 'Navigation' });
    if (tab === 'account') fireEvent.click(await screen.findByRole('button', { name: 'Se déconnecter' }));
    const start = await screen.findByRole('button', { name: /Se connecter avec Discord/ });
    expect(screen.queryByRole('status')?.textContent ?? null).toBe(line);
    fireEvent.click(start);
    expect(screen.queryByText('Ta session a expiré, reconnecte-toi.')).toBeNull();
    history.replaceState(null, '', '/');
  });

  it('the account chip opens the account tab', async () => {
    host.storedToken = 'vt_good';
    server.answer('GET /api/desktop/me', { status: 200, body: JSON.stringify(PROFILE) });
    render(
      <ui.LangProvider>
        <ui.App />
      </ui.LangProvider>,
    );
    fireEvent.click(await screen.findByRole('button', { name: /élodie/ }));
    await waitFor(() => expect(document.querySelector('[aria-current="page"]')?.textContent).toContain('Compte'));
  });
});

describe('useSession sign-out', () => {
  async function signedIn() {
    host.storedToken = 'vt_good';
    server.answer('GET /api/desktop/me', { status: 200, body: JSON.stringify(PROFILE) });
    const onSignedOut = vi.fn();
    const hook = renderHook(() => useSession(onSignedOut));
    await waitFor(() => expect(hook.result.current.token).toBe('vt_good'));
    server.received.length = 0;
    return { hook, onSignedOut };
  }

  it('logs out with the token, empties the store and goes back to the servers tab', async () => {
    const { hook, onSignedOut } = await signedIn();
    await act(() => hook.result.current.signOut());
    expect(requests()).toEqual(['POST /api/desktop/logout [Bearer vt_good]']);
    expect(host.storedToken).toBeNull();
    expect(hook.result.current.token).toBeNull();
    expect(hook.result.current.profile).toBeNull();
    expect(onSignedOut).toHaveBeenCalledTimes(1);
  });

  it('stays signed in when the store cannot be cleared', async () => {
    const { hook, onSignedOut } = await signedIn();
    host.failing.set(Command.TokenClear, 'keyring locked');
    await act(() => hook.result.current.signOut());
    expect(hook.result.current.token).toBe('vt_good');
    expect(hook.result.current.profile).toEqual(PROFILE);
    expect(onSignedOut).not.toHaveBeenCalled();
  });

  it('a completed sign-in makes the session signed in; a failed one leaves it signed out', async () => {
    host.storedToken = null;
    const hook = renderHook(() => useSession(() => {}));
    await waitFor(() => expect(hook.result.current.booting).toBe(false));
    server.answer('GET /api/desktop/me', { status: 503 });
    await expect(act(() => hook.result.current.onToken('vt_fresh'))).rejects.toThrow('HTTP 503');
    expect(hook.result.current.token).toBeNull();
    server.answer('GET /api/desktop/me', { status: 200, body: JSON.stringify(PROFILE) });
    await act(() => hook.result.current.onToken('vt_fresh'));
    expect(hook.result.current.token).toBe('vt_fresh');
    expect(hook.result.current.profile).toEqual(PROFILE);
  });
});

describe('App and the keyring', () => {
  const renderApp = () =>
    render(
      <ui.LangProvider>
        <ui.App />
      </ui.LangProvider>,
    );

  it.each([
    ['no keyring: no Secret Service available', "Aucun trousseau de clés n'est disponible : installe gnome-keyring ou KeePassXC, puis réessaie."],
    ['keyring locked: the keyring stayed locked', 'Ton trousseau est verrouillé. Déverrouille-le pour te reconnecter.'],
    ['keyring failed: the Secret Service refused a session', /^Ton trousseau de clés ne répond pas comme il le devrait/],
  ])('a start whose token read fails with "%s" says so, holds the sign-in, and its retry reads again', async (failure, line) => {
    host.storedToken = 'vt_kept';
    host.failing.set(Command.TokenGet, failure);
    server.answer('GET /api/desktop/me', { status: 200, body: JSON.stringify(PROFILE) });
    renderApp();
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toMatch(line);
    expect(screen.getByRole<HTMLButtonElement>('button', { name: /Se connecter avec Discord/ }).disabled).toBe(true);
    // Never the plain "session ended" line, and the token is kept for when the keyring is back.
    expect(screen.queryByText('Ta session a expiré, reconnecte-toi.')).toBeNull();
    expect(host.storedToken).toBe('vt_kept');

    host.failing.clear();
    fireEvent.click(screen.getByRole('button', { name: 'Réessayer' }));
    await screen.findByRole('navigation', { name: 'Navigation' });
  });

  it('a retry that finds no token any more leaves the sign-in free to start', async () => {
    host.storedToken = null;
    host.failing.set(Command.TokenGet, 'no keyring: no Secret Service available');
    renderApp();
    await screen.findByRole('alert');
    host.failing.clear();
    fireEvent.click(screen.getByRole('button', { name: 'Réessayer' }));
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
    expect(screen.getByRole<HTMLButtonElement>('button', { name: /Se connecter avec Discord/ }).disabled).toBe(false);
  });

  it('a token read that the keyring holds without a prompt is said to wait for it too', async () => {
    const playHost = host.onCommand;
    let answer: (token: string | null) => void = () => {};
    host.onCommand = (command, args) =>
      command === Command.TokenGet ? new Promise((resolve) => (answer = resolve)) : playHost(command, args);
    try {
      renderApp();
      expect(screen.queryByText('Velto attend ton trousseau de clés…')).toBeNull();
      expect((await screen.findByRole('status', {}, { timeout: 5000 })).textContent).toBe('Velto attend ton trousseau de clés…');
      act(() => answer(null));
      await screen.findByRole('button', { name: /Se connecter avec Discord/ });
      expect(screen.queryByText('Velto attend ton trousseau de clés…')).toBeNull();
    } finally {
      host.onCommand = playHost;
    }
  });

  it('an approved sign-in whose token finds no keyring stops polling at once; its retry stores that same token', async () => {
    const LOGIN = { device_code: 'dc_k', user_code: 'WDJB-MJHT', verification_uri: 'https://velto.gg/desktop',
      verification_uri_complete: 'https://velto.gg/desktop?code=WDJB-MJHT', expires_in: 600, interval: 1 };
    host.storedToken = null;
    host.failing.set(Command.TokenSet, 'no keyring: no Secret Service available');
    server.answer('POST /api/desktop/login', { status: 200, body: JSON.stringify(LOGIN) });
    server.answer('POST /api/desktop/token', { status: 200, body: '{"access_token":"vt_minted"}' });
    server.answer('GET /api/desktop/me', { status: 200, body: JSON.stringify(PROFILE) });
    const polls = () => server.received.filter((r) => r.path === '/api/desktop/token').length;
    renderApp();
    fireEvent.click(await screen.findByRole('button', { name: /Se connecter avec Discord/ }));
    const alert = await screen.findByRole('alert', {}, { timeout: 5000 });
    expect(alert.textContent).toBe("Aucun trousseau de clés n'est disponible : installe gnome-keyring ou KeePassXC, puis réessaie.");
    expect(screen.queryByText('En attente de validation…')).toBeNull();
    expect(polls()).toBe(1);
    // Two poll intervals later, still the one poll: no token is minted with nowhere to go.
    await act(() => new Promise((resolve) => setTimeout(resolve, 2500)));
    expect(polls()).toBe(1);

    host.failing.clear();
    fireEvent.click(screen.getByRole('button', { name: 'Réessayer' }));
    await screen.findByRole('navigation', { name: 'Navigation' });
    expect(host.storedToken).toBe('vt_minted');
    expect(polls()).toBe(1);
  }, 20_000);

  it('while the token read waits for the keyring prompt, the booting frame says so', async () => {
    const playHost = host.onCommand;
    let answer: (token: string | null) => void = () => {};
    host.onCommand = (command, args) => {
      if (command !== Command.TokenGet) return playHost(command, args);
      const prompt = args?.onPrompt as { __channel__: number } | undefined;
      host.channels.get(prompt?.__channel__ ?? -1)?.({ state: 'waiting' });
      return new Promise((resolve) => (answer = resolve));
    };
    try {
      server.answer('GET /api/desktop/me', { status: 200, body: JSON.stringify(PROFILE) });
      renderApp();
      expect((await screen.findByRole('status')).textContent).toBe('Velto attend ton trousseau de clés…');
      expect(screen.queryByRole('button', { name: /Se connecter avec Discord/ })).toBeNull();
      act(() => answer('vt_unlocked'));
      await screen.findByRole('navigation', { name: 'Navigation' });
      expect(screen.queryByText('Velto attend ton trousseau de clés…')).toBeNull();
    } finally {
      host.onCommand = playHost;
    }
  });
});
