// What the program says about the keyring that keeps its session token, with the real
// gnome-keyring (a prompt open, an unlock cancelled) and with a bus that has no Secret Service:
// a line on the booting frame or the sign-in screen, a retry, and no sign-in polling for a
// token that would have nowhere to go.
import { afterAll, afterEach, beforeAll, expect, it } from 'vitest';
import { DevService, Session, programEnv, programRunning, waitFor } from './harness';
import { BusWithoutKeyring, answerPrompt, lockDefaultCollection, lookup, run, unlockKeyringAgain, unlockPrompt } from './keyring_support';

let service: DevService | undefined;

beforeAll(async () => {
  await run('secret-tool', ['clear', ...lookup]).catch(() => undefined);
  // Polls every second once a sign-in waits.
  service = await DevService.start(['--interval', '1']);
});

afterEach(async () => {
  await unlockKeyringAgain();
  await run('secret-tool', ['clear', ...lookup]).catch(() => undefined);
});

afterAll(async () => {
  await service?.stop();
});

// The keyring's state the page shows (its data-keyring mark) and the words of its line.
const keyringShown = `const line = document.querySelector('[data-keyring]');
  return line ? { state: line.dataset.keyring, text: line.textContent } : null;`;
const startButton = `const button = [...document.querySelectorAll('button')].find((b) => /Se connecter avec Discord|Sign in with Discord/.test(b.textContent));
  return button ? { disabled: button.disabled } : null;`;
const signedIn = `return Boolean(document.querySelector('nav[aria-label="Navigation"]'))`;
function clickButton(text: RegExp) {
  return `const button = [...document.querySelectorAll('button')].find((b) => ${text}.test(b.textContent));
    if (!button) return false;
    button.click();
    return true;`;
}

async function shownState(session: Session, state: string) {
  return waitFor(`the keyring line "${state}"`, async () => {
    const shown = await session.execute<{ state: string; text: string } | null>(keyringShown);
    return shown?.state === state ? shown : undefined;
  });
}

// The line in the interface's language, French or English (the language follows the locale).
function says(text: string, french: string, english: string) {
  expect([french, english].some((line) => text.includes(line)), text).toBe(true);
}

async function endProgram(session: Session) {
  await session.stop();
  await waitFor('the program to end', async () => (programRunning() ? undefined : true));
}

it('on a bus without a Secret Service, the sign-in screen says so before any sign-in, and starts none', async () => {
  const bus = await BusWithoutKeyring.start();
  const loginsBefore = await service!.requestCount('POST /api/desktop/login');
  const session = await Session.start({ env: { ...programEnv, DBUS_SESSION_BUS_ADDRESS: bus.address } });
  try {
    const shown = await shownState(session, 'absent');
    says(shown.text, "Aucun trousseau de clés n'est disponible : installe gnome-keyring ou KeePassXC, puis réessaie.",
      'No keyring is available: install gnome-keyring or KeePassXC, then try again.');
    says(shown.text, 'Réessayer', 'Try again');
    expect(await session.execute(startButton)).toEqual({ disabled: true });
    // The retry asks the keyring again, and says the same while there is still none.
    expect(await session.execute<boolean>(clickButton(/^(Réessayer|Try again)$/))).toBe(true);
    says((await shownState(session, 'absent')).text, 'Aucun trousseau de clés', 'No keyring is available');
    expect(await service!.requestCount('POST /api/desktop/login')).toBe(loginsBefore);
  } finally {
    await endProgram(session);
    await bus.stop();
  }
});

it('a start that waits for the unlock prompt says so on the booting frame; cancelled, it says the keyring is locked and its retry signs in', async () => {
  const token = await service!.issueToken();
  await run('sh', ['-c', `printf '%s' '${token}' | secret-tool store --label=velto-e2e ${lookup.join(' ')}`]);
  await lockDefaultCollection();
  const session = await Session.start();
  try {
    await waitFor('the unlock prompt', unlockPrompt);
    says((await shownState(session, 'waiting')).text, 'Velto attend ton trousseau de clés…', 'Waiting for your keyring…');
    expect(await session.execute(startButton)).toBe(null);

    await answerPrompt('dismiss');
    const locked = await shownState(session, 'locked');
    says(locked.text, 'Ton trousseau est verrouillé. Déverrouille-le pour te reconnecter.', 'Your keyring is locked. Unlock it to sign in again.');
    // Not the plain sign-in screen: the sign-in is held and nothing says the session ended.
    expect(await session.execute(startButton)).toEqual({ disabled: true });
    expect(await session.execute<boolean>(`return document.body.textContent.includes('Ta session a expiré') || document.body.textContent.includes('Your session has ended')`)).toBe(false);

    expect(await session.execute<boolean>(clickButton(/^(Réessayer|Try again)$/))).toBe(true);
    await waitFor('the unlock prompt again', unlockPrompt);
    await answerPrompt('password');
    await waitFor('the signed-in layout', async () => (await session.execute<boolean>(signedIn)) || undefined);
  } finally {
    await endProgram(session);
  }
});

it('an approved sign-in whose token the locked keyring cannot keep stops polling at once; its retry keeps that token', async () => {
  const session = await Session.start();
  try {
    await waitFor('the sign-in screen', async () => ((await session.execute(startButton)) ? true : undefined));
    await lockDefaultCollection();
    const logins = await service!.requestCount('POST /api/desktop/login');
    expect(await session.execute<boolean>(clickButton(/Se connecter avec Discord|Sign in with Discord/))).toBe(true);
    await waitFor('the code', async () => ((await service!.requestCount('POST /api/desktop/login')) > logins ? true : undefined));
    const approved = await service!.adminCall('POST', 'approve', {});
    expect(approved.status).toBe(200);

    // Storing the token opens the unlock prompt: the screen says it waits for the keyring.
    await waitFor('the unlock prompt', unlockPrompt);
    says((await shownState(session, 'waiting')).text, 'Velto attend ton trousseau de clés…', 'Waiting for your keyring…');
    await answerPrompt('dismiss');
    says((await shownState(session, 'locked')).text, 'Ton trousseau est verrouillé.', 'Your keyring is locked.');
    expect(await session.execute<boolean>(`return document.body.textContent.includes('En attente de validation') || document.body.textContent.includes('Waiting for approval')`)).toBe(false);
    const polls = await service!.requestCount('POST /api/desktop/token');

    // The retry stores the token the service already gave: no new poll, no new sign-in.
    expect(await session.execute<boolean>(clickButton(/^(Réessayer|Try again)$/))).toBe(true);
    await waitFor('the unlock prompt again', unlockPrompt);
    await answerPrompt('password');
    await waitFor('the signed-in layout', async () => (await session.execute<boolean>(signedIn)) || undefined);
    expect(await service!.requestCount('POST /api/desktop/token')).toBe(polls);
    const { stdout } = await run('secret-tool', ['lookup', ...lookup]);
    expect(stdout.startsWith('vlt_')).toBe(true);
  } finally {
    await endProgram(session);
  }
});
