import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as Command from '../host/commands';
import { serviceSuite } from '../testing/serviceSuite';

// The sign-in screen in host mode against a real local server, with a one-second poll interval.

let SignInScreen: typeof import('./SignInScreen').SignInScreen;
let LangProvider: typeof import('../i18n').LangProvider;

const LOGIN = {
  device_code: 'dc_1',
  user_code: 'WDJB-MJHT',
  verification_uri: 'https://velto.gg/desktop',
  verification_uri_complete: 'https://velto.gg/desktop?code=WDJB-MJHT',
  expires_in: 600,
  interval: 1,
};

const suite = serviceSuite(async () => {
  ({ SignInScreen } = await import('./SignInScreen'));
  // The QR code's module loads on demand; load it once here rather than inside a timed test.
  await import('./QrCode');
  ({ LangProvider } = await import('../i18n'));
});
beforeEach(() => {
  localStorage.setItem('velto.lang', 'fr');
  suite.server.answer('POST /api/desktop/login', { status: 200, body: JSON.stringify(LOGIN) });
  suite.server.answer('POST /api/desktop/token', { status: 428 });
});
afterEach(cleanup);

function renderScreen(onToken: (token: string) => Promise<void> = async () => {}, sessionEnded = false) {
  const spy = vi.fn(onToken);
  const onStart = vi.fn();
  render(
    <LangProvider>
      <SignInScreen onToken={spy} sessionEnded={sessionEnded} onStart={onStart} />
    </LangProvider>,
  );
  return Object.assign(spy, { onStart });
}

const polls = () => suite.server.received.filter((r) => r.path === '/api/desktop/token').length;

async function startAndWait() {
  const button = screen.getByRole('button', { name: /Se connecter avec Discord/ });
  fireEvent.click(button);
  // Starting: the button cannot be pressed twice.
  expect(screen.getByRole('button', { name: /Ouverture…/ }).hasAttribute('disabled')).toBe(true);
  await screen.findByText('Valide dans ton navigateur.');
}

// Real one-second polls and pauses: give each test room on a loaded machine.
describe('SignInScreen', { timeout: 20_000 }, () => {
  it('opens the approval page, shows the code as tiles and hands over the token once approved', async () => {
    const onToken = renderScreen();
    await startAndWait();
    expect(suite.host.openedUrls).toEqual([LOGIN.verification_uri_complete]);
    const code = screen.getByRole('group', { name: 'Code WDJB-MJHT' });
    const parts = [...code.children].map((el) => el.textContent);
    expect(parts).toEqual(['W', 'D', 'J', 'B', '·', 'M', 'J', 'H', 'T']);
    expect(polls()).toBe(0); // no poll at once

    await waitFor(() => expect(polls()).toBe(1), { timeout: 3000 });
    suite.server.answer('POST /api/desktop/token', { status: 200, body: '{"access_token":"vt_approved"}' });
    await waitFor(() => expect(onToken).toHaveBeenCalledWith('vt_approved'), { timeout: 3000 });
    await act(() => new Promise((resolve) => setTimeout(resolve, 1500)));
    expect(onToken).toHaveBeenCalledTimes(1);
    expect(JSON.parse(suite.server.received.find((r) => r.path === '/api/desktop/token')?.body ?? '')).toEqual({
      device_code: 'dc_1',
    });
  });

  it.each([
    ['the service cannot start a sign-in', () => suite.server.answer('POST /api/desktop/login', { status: 500 })],
    ['the service cannot be reached', () => suite.host.failing.set(Command.HttpFetchSend, 'Could not connect')],
  ])('shows the connection error when %s, never the host text', async (_name, breakIt) => {
    breakIt();
    renderScreen();
    fireEvent.click(screen.getByRole('button', { name: /Se connecter avec Discord/ }));
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toBe('Impossible de joindre velto.gg. Vérifie ta connexion puis réessaie.');
    expect(screen.getByRole('button', { name: /Se connecter avec Discord/ }).hasAttribute('disabled')).toBe(false);
    expect(document.body.textContent).not.toMatch(/HTTP 500|Could not connect/);
  });

  it.each([
    ['fr', "Impossible d'ouvrir le navigateur : scanne le code ou ouvre https://velto.gg/desktop", /Se connecter/],
    ['en', "Couldn't open the browser: scan the code or open https://velto.gg/desktop", /Sign in/],
  ])('%s: a browser that cannot be opened leaves the code, the QR code and the polling, and says so', async (lang, line, startName) => {
    localStorage.setItem('velto.lang', lang);
    suite.host.failing.set(Command.OpenUrl, 'not allowed');
    renderScreen();
    fireEvent.click(screen.getByRole('button', { name: startName }));
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toBe(line);
    expect(document.body.textContent).not.toMatch(/vient de s'ouvrir|just opened|not allowed/);
    expect(screen.getByRole('group', { name: 'Code WDJB-MJHT' })).toBeTruthy();
    const qr = await screen.findByRole('img', { name: /QR/ });
    expect(qr.getAttribute('data-qr')).toBe(LOGIN.verification_uri_complete);
    expect([qr.getAttribute('width'), qr.getAttribute('height')]).toEqual(['132', '132']);
    await waitFor(() => expect(polls()).toBe(1), { timeout: 3000 });
  });

  it.each([
    ['another host', { verification_uri: 'https://evil.example/desktop', verification_uri_complete: 'https://evil.example/desktop?code=WDJB-MJHT' }],
    ['another host for the complete address only', { verification_uri_complete: 'https://evil.example/desktop?code=WDJB-MJHT' }],
    ['another host for the short address only', { verification_uri: 'https://evil.example/desktop' }],
    ['plain http', { verification_uri_complete: 'http://velto.gg/desktop?code=WDJB-MJHT' }],
    ['another port', { verification_uri_complete: 'https://velto.gg:8443/desktop?code=WDJB-MJHT' }],
    ['a longer host name', { verification_uri_complete: 'https://velto.gg.evil.example/desktop?code=WDJB-MJHT' }],
    ['a user name before another host', { verification_uri: 'https://velto.gg@evil.example/desktop' }],
    ['a user name before the site', { verification_uri: 'https://evil.example@velto.gg/desktop' }],
    ['a script address', { verification_uri_complete: 'javascript:alert(1)' }],
    ['a text that is no address', { verification_uri_complete: 'not an address' }],
  ])('an approval address on %s is never offered: the start shows the connection error', async (_name, answer) => {
    suite.server.answer('POST /api/desktop/login', { status: 200, body: JSON.stringify({ ...LOGIN, ...answer }) });
    renderScreen();
    fireEvent.click(screen.getByRole('button', { name: /Se connecter avec Discord/ }));
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toBe('Impossible de joindre velto.gg. Vérifie ta connexion puis réessaie.');
    expect(suite.host.openedUrls).toEqual([]);
    expect(screen.queryByRole('img', { name: /QR/ })).toBeNull();
    expect(screen.queryByRole('group', { name: /^Code/ })).toBeNull();
    expect(document.body.textContent).not.toMatch(/evil|javascript|not an address|8443|http:/);
  });

  it('the waiting step shows the QR code of the approval address and copies the code', async () => {
    const writeText = vi.fn<(text: string) => Promise<void>>().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    renderScreen();
    await startAndWait();
    expect(screen.getByText(/Une page velto.gg vient de s'ouvrir/)).toBeTruthy();
    const qr = await screen.findByRole('img', { name: 'Code QR de la page de validation' });
    expect(qr.getAttribute('data-qr')).toBe(LOGIN.verification_uri_complete);
    expect(qr.querySelector('path')?.getAttribute('d')).toMatch(/^M\d/);
    fireEvent.click(screen.getByRole('button', { name: 'Copier le code' }));
    await screen.findByRole('button', { name: 'Copié' });
    expect(writeText).toHaveBeenCalledWith('WDJB-MJHT');
  });

  it('a 410 ends the wait with the expiry message', async () => {
    suite.server.answer('POST /api/desktop/token', { status: 410 });
    renderScreen();
    await startAndWait();
    const alert = await screen.findByRole('alert', {}, { timeout: 3000 });
    expect(alert.textContent).toBe('Le code a expiré. Relance la connexion.');
  });

  it.each([
    ['cancel', () => fireEvent.click(screen.getByRole('button', { name: 'Annuler' }))],
    ['Escape', () => fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' })],
  ])('%s returns to the start and drops a token that arrives afterwards', async (_name, cancelIt) => {
    suite.server.answer('POST /api/desktop/token', { status: 200, body: '{"access_token":"vt_late"}' });
    const onToken = renderScreen();
    await startAndWait();
    cancelIt();
    expect(screen.getByRole('button', { name: /Se connecter avec Discord/ })).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
    await act(() => new Promise((resolve) => setTimeout(resolve, 1500)));
    expect(polls()).toBe(0);
    expect(onToken).not.toHaveBeenCalled();
  });

  it('Escape pressed the moment the waiting step shows cancels it', async () => {
    renderScreen();
    // Pressed from the first mutation that shows the step, before anything else may run.
    let pressed = false;
    const observer = new MutationObserver(() => {
      if (pressed || !screen.queryByText('Valide dans ton navigateur.')) return;
      pressed = true;
      document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    });
    observer.observe(document.body, { childList: true, subtree: true, characterData: true });
    fireEvent.click(screen.getByRole('button', { name: /Se connecter avec Discord/ }));
    try {
      await waitFor(() => expect(pressed).toBe(true));
    } finally {
      observer.disconnect();
    }
    expect(await screen.findByRole('button', { name: /Se connecter avec Discord/ })).toBeTruthy();
    expect(screen.queryByText('Valide dans ton navigateur.')).toBeNull();
  });

  it('Escape on the start screen or already handled by another part of the page changes nothing', async () => {
    renderScreen();
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(screen.getByText('Tes serveurs, sur ton PC.')).toBeTruthy();
    await startAndWait();
    const handled = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
    handled.preventDefault();
    document.body.dispatchEvent(handled);
    expect(screen.getByText('Valide dans ton navigateur.')).toBeTruthy();
  });

  it('keeps polling with the same code after a failed hand-over, and reopen opens the page again', async () => {
    suite.server.answer('POST /api/desktop/token', { status: 200, body: '{"access_token":"vt_x"}' });
    let attempts = 0;
    const onToken = renderScreen(async () => {
      attempts += 1;
      if (attempts === 1) throw new Error('keyring');
    });
    await startAndWait();
    expect(screen.queryByText('Ouvert dans ton navigateur')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: /Rouvrir la page/ }));
    expect(suite.host.openedUrls).toEqual([LOGIN.verification_uri_complete, LOGIN.verification_uri_complete]);
    expect(await screen.findByText('Ouvert dans ton navigateur')).toBeTruthy();
    await waitFor(() => expect(onToken).toHaveBeenCalledTimes(2), { timeout: 4000 });
    expect(screen.getByText('Valide dans ton navigateur.')).toBeTruthy();
  });

  it('switching the language while waiting changes the texts and keeps the code', async () => {
    renderScreen();
    await startAndWait();
    fireEvent.click(screen.getByRole('button', { name: 'EN' }));
    expect(screen.getByText('Approve in your browser.')).toBeTruthy();
    expect(screen.getByText('Waiting for approval…')).toBeTruthy();
    expect(screen.getByRole('group', { name: 'Code WDJB-MJHT' })).toBeTruthy();
    await waitFor(() => expect(polls()).toBeGreaterThan(0), { timeout: 3000 });
  });

  it('says that the session ended and tells the session when a new sign-in starts', async () => {
    const { onStart } = renderScreen(async () => {}, true);
    expect(screen.getByRole('status').textContent).toBe('Ta session a expiré, reconnecte-toi.');
    await startAndWait();
    expect(onStart).toHaveBeenCalledTimes(1);
  });
});
