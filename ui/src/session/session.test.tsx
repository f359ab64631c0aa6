import { act, cleanup, fireEvent, render, renderHook, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as Command from '../host/commands';
import { serviceSuite } from '../testing/serviceSuite';

// The session's start-up, sign-in and sign-out in host mode, against a real local server.

let session: typeof import('./session');
let useSession: typeof import('./useSession').useSession;
let ui: { App: typeof import('../App').App; LangProvider: typeof import('../i18n').LangProvider };

const PROFILE = { id: 'u1', name: 'élodie', image: null, verified: true, memberSince: '2026-11-08T14:20:00.000Z' };

const suite = serviceSuite(async () => {
  session = await import('./session');
  ({ useSession } = await import('./useSession'));
  const [{ App }, { LangProvider }] = await Promise.all([import('../App'), import('../i18n')]);
  ui = { App, LangProvider };
});
beforeEach(() => {
  localStorage.setItem('velto.lang', 'fr');
  suite.server.answer('POST /api/desktop/logout', { status: 204 });
});
afterEach(cleanup);

const requests = () => suite.server.received.map((r) => `${r.method} ${r.path} [${r.headers.authorization ?? ''}]`);

describe('restoreSession', () => {
  it('a refused token sends a logout with an empty bearer token and empties the store', async () => {
    suite.host.storedToken = 'vt_refused';
    suite.server.answer('GET /api/desktop/me', { status: 401 });
    expect(await session.restoreSession()).toBeNull();
    // HTTP drops the trailing space of "Bearer " on the wire; the page hands it to the host whole.
    expect(requests()).toEqual(['GET /api/desktop/me [Bearer vt_refused]', 'POST /api/desktop/logout [Bearer]']);
    const logoutCall = suite.host.calls.find(
      (c) => c.command === Command.HttpFetch && (c.args?.clientConfig as { url: string }).url.endsWith('/logout'),
    );
    expect((logoutCall?.args?.clientConfig as { headers: unknown }).headers).toEqual([['authorization', 'Bearer ']]);
    expect(suite.host.storedToken).toBeNull();
  });

  it.each([
    ['the service is unreachable', { status: 200, drop: true }],
    ['the service fails', { status: 502 }],
  ])('keeps the stored token when %s', async (_name, answer) => {
    suite.host.storedToken = 'vt_kept';
    suite.server.answer('GET /api/desktop/me', answer);
    expect(await session.restoreSession()).toBeNull();
    expect(suite.host.storedToken).toBe('vt_kept');
    expect(suite.host.calls.map((c) => c.command)).not.toContain(Command.TokenClear);
  });

  it('asks the service nothing when the store is empty', async () => {
    suite.host.storedToken = '';
    expect(await session.restoreSession()).toBeNull();
    expect(suite.server.received).toEqual([]);
  });

  it('a token read from the store that the service accepts gives the session', async () => {
    suite.host.storedToken = 'vt_good';
    suite.server.answer('GET /api/desktop/me', { status: 200, body: JSON.stringify(PROFILE) });
    expect(await session.restoreSession()).toEqual({ token: 'vt_good', profile: PROFILE });
  });
});

describe('the restore begun before the interface mounts', () => {
  const tokenReads = () => suite.host.calls.filter((c) => c.command === Command.TokenGet).length;

  it('is taken over once, with what it met told at once; the next restore asks again', async () => {
    suite.host.storedToken = 'vt_refused';
    suite.server.answer('GET /api/desktop/me', { status: 401 });
    session.beginRestore();
    await waitFor(() => expect(suite.host.storedToken).toBeNull()); // refused before anyone listened
    const onRefused = vi.fn();
    expect(await session.takeOverRestore(onRefused)).toBeNull();
    expect(onRefused).toHaveBeenCalledTimes(1);
    expect(tokenReads()).toBe(1);

    suite.host.storedToken = 'vt_good';
    suite.server.answer('GET /api/desktop/me', { status: 200, body: JSON.stringify(PROFILE) });
    expect(await session.takeOverRestore(() => {})).toEqual({ token: 'vt_good', profile: PROFILE });
    expect(tokenReads()).toBe(2);
  });

  it('the signed-in page mounts on it without reading the store again', async () => {
    suite.host.storedToken = 'vt_good';
    suite.server.answer('GET /api/desktop/me', { status: 200, body: JSON.stringify(PROFILE) });
    suite.server.answer('GET /api/desktop/servers', { status: 200, body: '[]' });
    // The toy overlay finds no WebGL here and keeps to its flat pictures.
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
    session.beginRestore();
    render(
      <ui.LangProvider>
        <ui.App />
      </ui.LangProvider>,
    );
    expect(await screen.findByRole('navigation')).toBeTruthy();
    expect(tokenReads()).toBe(1);
  });
});

describe('a restore that has ended before the interface mounts', () => {
  const tokenReads = () => suite.host.calls.filter((c) => c.command === Command.TokenGet).length;
  const endedEarly = async () => {
    session.beginRestore();
    await waitFor(() => expect(session.earlyRestoreOutcome()).toBeDefined());
    render(
      <ui.LangProvider>
        <ui.App />
      </ui.LangProvider>,
    );
  };
  const signInButton = () => screen.getByRole<HTMLButtonElement>('button', { name: /Se connecter avec Discord/ });

  // Each first screen is there in the first commit, with no booting frame before it.
  it.each([
    ['an empty store: the sign-in screen', null, undefined, () => expect(signInButton().disabled).toBe(false)],
    [
      'a refused token: the sign-in screen says the session ended',
      'vt_refused',
      { status: 401 },
      () => expect(screen.getByRole('status').textContent).toBe('Ta session a expiré, reconnecte-toi.'),
    ],
    [
      'an accepted token: the signed-in layout',
      'vt_good',
      { status: 200, body: JSON.stringify(PROFILE) },
      () => expect(screen.getByRole('navigation', { name: 'Navigation' })).toBeTruthy(),
    ],
  ])('%s', async (_name, stored, me, firstScreen) => {
    suite.host.storedToken = stored;
    if (me) suite.server.answer('GET /api/desktop/me', me);
    suite.server.answer('GET /api/desktop/servers', { status: 200, body: '[]' });
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
    await endedEarly();
    firstScreen();
    // The outcome is taken once: the page does not read the store again.
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
    firstScreen();
    expect(tokenReads()).toBe(1);
  });

  it('a keyring that failed says so at once, and its retry reads the store again', async () => {
    suite.host.storedToken = 'vt_kept';
    suite.host.failing.set(Command.TokenGet, 'keyring locked: the keyring stayed locked');
    suite.server.answer('GET /api/desktop/me', { status: 200, body: JSON.stringify(PROFILE) });
    suite.server.answer('GET /api/desktop/servers', { status: 200, body: '[]' });
    await endedEarly();
    expect(screen.getByRole('alert').textContent).toBe('Ton trousseau est verrouillé. Déverrouille-le pour te reconnecter.');
    expect(signInButton().disabled).toBe(true);

    suite.host.failing.clear();
    fireEvent.click(screen.getByRole('button', { name: 'Réessayer' }));
    await screen.findByRole('navigation', { name: 'Navigation' });
    expect(tokenReads()).toBe(2);
  });
});

describe('completeSignIn', () => {
  it('stores the token before reading the profile, and fails if the profile cannot be read', async () => {
    suite.host.storedToken = null;
    suite.server.answer('GET /api/desktop/me', { status: 500 });
    await expect(session.completeSignIn('vt_new')).rejects.toThrow('HTTP 500');
    expect(suite.host.storedToken).toBe('vt_new');
  });

  it('fails without asking the service when the host refuses the token', async () => {
    suite.host.failing.set(Command.TokenSet, 'malformed token');
    await expect(session.completeSignIn('bad')).rejects.toThrow('malformed token');
    expect(suite.server.received).toEqual([]);
  });
});

describe('App', () => {
  it('shows only the frame while booting, then the signed-in layout on the tab of the address', async () => {
    history.replaceState(null, '', '/?tab=offers');
    suite.host.storedToken = 'vt_good';
    suite.server.answer('GET /api/desktop/me', { status: 200, body: JSON.stringify(PROFILE) });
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
    suite.host.storedToken = 'vt_good';
    suite.server.answer('GET /api/desktop/me', { status: 200, body: JSON.stringify(PROFILE) });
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
    suite.host.storedToken = 'vt_refused';
    suite.server.answer('GET /api/desktop/me', { status: 401 });
    render(
      <ui.LangProvider>
        <ui.App />
      </ui.LangProvider>,
    );
    await screen.findByRole('button', { name: /Se connecter avec Discord/ });
    expect(suite.host.storedToken).toBeNull();
    expect(screen.getByRole('status').textContent).toBe('Ta session a expiré, reconnecte-toi.');
  });

  it.each([
    ['a 401 on the servers screen', 'servers', 401, 'Ta session a expiré, reconnecte-toi.'],
    ['the sign-out button', 'account', 200, null],
  ])('after %s the sign-in screen says whether the session ended, until the next sign-in starts', async (_how, tab, serversStatus, line) => {
    history.replaceState(null, '', `/?tab=${tab}`);
    suite.host.storedToken = `vt_${tab}`;
    suite.server.answer('GET /api/desktop/me', { status: 200, body: JSON.stringify(PROFILE) });
    suite.server.answer('GET /api/desktop/orders', { status: 200, body: '[]' });
    suite.server.answer('GET /api/desktop/servers', { status: serversStatus, body: '[]' });
    suite.server.answer('POST /api/desktop/login', { status: 503 });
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
    suite.host.storedToken = 'vt_good';
    suite.server.answer('GET /api/desktop/me', { status: 200, body: JSON.stringify(PROFILE) });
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
    suite.host.storedToken = 'vt_good';
    suite.server.answer('GET /api/desktop/me', { status: 200, body: JSON.stringify(PROFILE) });
    const onSignedOut = vi.fn();
    const hook = renderHook(() => useSession(onSignedOut));
    await waitFor(() => expect(hook.result.current.token).toBe('vt_good'));
    suite.server.received.length = 0;
    return { hook, onSignedOut };
  }

  it('logs out with the token, empties the store and goes back to the servers tab', async () => {
    const { hook, onSignedOut } = await signedIn();
    await act(() => hook.result.current.signOut());
    expect(requests()).toEqual(['POST /api/desktop/logout [Bearer vt_good]']);
    expect(suite.host.storedToken).toBeNull();
    expect(hook.result.current.token).toBeNull();
    expect(hook.result.current.profile).toBeNull();
    expect(onSignedOut).toHaveBeenCalledTimes(1);
  });

  it('stays signed in when the store cannot be cleared', async () => {
    const { hook, onSignedOut } = await signedIn();
    suite.host.failing.set(Command.TokenClear, 'keyring locked');
    await act(() => hook.result.current.signOut());
    expect(hook.result.current.token).toBe('vt_good');
    expect(hook.result.current.profile).toEqual(PROFILE);
    expect(onSignedOut).not.toHaveBeenCalled();
  });

  it('a completed sign-in makes the session signed in; a failed one leaves it signed out', async () => {
    suite.host.storedToken = null;
    const hook = renderHook(() => useSession(() => {}));
    await waitFor(() => expect(hook.result.current.booting).toBe(false));
    suite.server.answer('GET /api/desktop/me', { status: 503 });
    await expect(act(() => hook.result.current.onToken('vt_fresh'))).rejects.toThrow('HTTP 503');
    expect(hook.result.current.token).toBeNull();
    suite.server.answer('GET /api/desktop/me', { status: 200, body: JSON.stringify(PROFILE) });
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
    suite.host.storedToken = 'vt_kept';
    suite.host.failing.set(Command.TokenGet, failure);
    suite.server.answer('GET /api/desktop/me', { status: 200, body: JSON.stringify(PROFILE) });
    renderApp();
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toMatch(line);
    expect(screen.getByRole<HTMLButtonElement>('button', { name: /Se connecter avec Discord/ }).disabled).toBe(true);
    // Never the plain "session ended" line, and the token is kept for when the keyring is back.
    expect(screen.queryByText('Ta session a expiré, reconnecte-toi.')).toBeNull();
    expect(suite.host.storedToken).toBe('vt_kept');

    suite.host.failing.clear();
    fireEvent.click(screen.getByRole('button', { name: 'Réessayer' }));
    await screen.findByRole('navigation', { name: 'Navigation' });
  });

  it('a retry that finds no token any more leaves the sign-in free to start', async () => {
    suite.host.storedToken = null;
    suite.host.failing.set(Command.TokenGet, 'no keyring: no Secret Service available');
    renderApp();
    await screen.findByRole('alert');
    suite.host.failing.clear();
    fireEvent.click(screen.getByRole('button', { name: 'Réessayer' }));
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
    expect(screen.getByRole<HTMLButtonElement>('button', { name: /Se connecter avec Discord/ }).disabled).toBe(false);
  });

  it('a token read that the keyring holds without a prompt is said to wait for it too', async () => {
    const playHost = suite.host.onCommand;
    let answer: (token: string | null) => void = () => {};
    suite.host.onCommand = (command, args) =>
      command === Command.TokenGet ? new Promise((resolve) => (answer = resolve)) : playHost(command, args);
    try {
      renderApp();
      expect(screen.queryByText('Velto attend ton trousseau de clés…')).toBeNull();
      expect((await screen.findByRole('status', {}, { timeout: 5000 })).textContent).toBe('Velto attend ton trousseau de clés…');
      act(() => answer(null));
      await screen.findByRole('button', { name: /Se connecter avec Discord/ });
      expect(screen.queryByText('Velto attend ton trousseau de clés…')).toBeNull();
    } finally {
      suite.host.onCommand = playHost;
    }
  });

  it('an approved sign-in whose token finds no keyring stops polling at once; its retry stores that same token', async () => {
    const LOGIN = { device_code: 'dc_k', user_code: 'WDJB-MJHT', verification_uri: 'https://velto.gg/desktop',
      verification_uri_complete: 'https://velto.gg/desktop?code=WDJB-MJHT', expires_in: 600, interval: 1 };
    suite.host.storedToken = null;
    suite.host.failing.set(Command.TokenSet, 'no keyring: no Secret Service available');
    suite.server.answer('POST /api/desktop/login', { status: 200, body: JSON.stringify(LOGIN) });
    suite.server.answer('POST /api/desktop/token', { status: 200, body: '{"access_token":"vt_minted"}' });
    suite.server.answer('GET /api/desktop/me', { status: 200, body: JSON.stringify(PROFILE) });
    const polls = () => suite.server.received.filter((r) => r.path === '/api/desktop/token').length;
    renderApp();
    fireEvent.click(await screen.findByRole('button', { name: /Se connecter avec Discord/ }));
    const alert = await screen.findByRole('alert', {}, { timeout: 5000 });
    expect(alert.textContent).toBe("Aucun trousseau de clés n'est disponible : installe gnome-keyring ou KeePassXC, puis réessaie.");
    expect(screen.queryByText('En attente de validation…')).toBeNull();
    expect(polls()).toBe(1);
    // Two poll intervals later, still the one poll: no token is minted with nowhere to go.
    await act(() => new Promise((resolve) => setTimeout(resolve, 2500)));
    expect(polls()).toBe(1);

    suite.host.failing.clear();
    fireEvent.click(screen.getByRole('button', { name: 'Réessayer' }));
    await screen.findByRole('navigation', { name: 'Navigation' });
    expect(suite.host.storedToken).toBe('vt_minted');
    expect(polls()).toBe(1);
  }, 20_000);

  it('while the token read waits for the keyring prompt, the booting frame says so', async () => {
    const playHost = suite.host.onCommand;
    let answer: (token: string | null) => void = () => {};
    suite.host.onCommand = (command, args) => {
      if (command !== Command.TokenGet) return playHost(command, args);
      const prompt = args?.onPrompt as { __channel__: number } | undefined;
      suite.host.channels.get(prompt?.__channel__ ?? -1)?.({ state: 'waiting' });
      return new Promise((resolve) => (answer = resolve));
    };
    try {
      suite.server.answer('GET /api/desktop/me', { status: 200, body: JSON.stringify(PROFILE) });
      renderApp();
      expect((await screen.findByRole('status')).textContent).toBe('Velto attend ton trousseau de clés…');
      expect(screen.queryByRole('button', { name: /Se connecter avec Discord/ })).toBeNull();
      act(() => answer('vt_unlocked'));
      await screen.findByRole('navigation', { name: 'Navigation' });
      expect(screen.queryByText('Velto attend ton trousseau de clés…')).toBeNull();
    } finally {
      suite.host.onCommand = playHost;
    }
  });
});
