// The session token in the keyring, seen from the whole program: a sign-in stores it, a restart
// finds it (the signed-in layout returns without a new sign-in), and signing out removes it.
import { afterAll, beforeAll, expect, it } from 'vitest';
import { execFile } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { DevService, Session, appIdentifier, programRunning, waitFor } from './harness';

const run = promisify(execFile);
const lookup = ['service', appIdentifier, 'username', 'session', 'target', 'default'];
const admin = 'http://127.0.0.1:3000/__admin';

let service: DevService | undefined;
let openedFile: string;
let browserPreloadFile: string;

// The default browser of the test desktop: a handler for http links that notes each address,
// so that the program's opener really launches something (the test then approves the code), and
// the LD_PRELOAD it got (the libraries the program gives its engine's processes are not its).
function installBrowser() {
  const home = process.env.HOME!;
  const dataHome = process.env.XDG_DATA_HOME ?? path.join(home, '.local/share');
  const configHome = process.env.XDG_CONFIG_HOME ?? path.join(home, '.config');
  const applications = path.join(dataHome, 'applications');
  mkdirSync(applications, { recursive: true });
  mkdirSync(configHome, { recursive: true });
  openedFile = path.join(home, 'opened-links.txt');
  browserPreloadFile = path.join(home, 'browser-preload.txt');
  const browser = path.join(home, 'note-link.sh');
  writeFileSync(
    browser,
    `#!/bin/sh\nprintf '%s\\n' "\${LD_PRELOAD-(none)}" > '${browserPreloadFile}'\nprintf '%s\\n' "$1" >> '${openedFile}'\n`,
  );
  chmodSync(browser, 0o755);
  writeFileSync(
    path.join(applications, 'velto-test-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${browser} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n`,
  );
  writeFileSync(
    path.join(configHome, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=velto-test-browser.desktop\nx-scheme-handler/https=velto-test-browser.desktop\n',
  );
}

// The secrets of every keyring item under the token's lookup attributes, whoever wrote it.
async function keyringSecrets(): Promise<string[]> {
  const { stdout } = await run('secret-tool', ['search', '--all', '--unlock', ...lookup]);
  return stdout
    .split('\n')
    .filter((line) => line.startsWith('secret = '))
    .map((line) => line.slice('secret = '.length));
}

async function requestCount(call: string): Promise<number> {
  const log = (await (await fetch(`${admin}/requests`)).json()) as { counts: Record<string, number> };
  return log.counts[call] ?? 0;
}

// Page scripts: which layout shows, and a click on a button found by its text.
const signedIn = `return Boolean(document.querySelector('nav[aria-label="Navigation"]'))`;
const signInButton = `return [...document.querySelectorAll('button')].some((b) => /Se connecter avec Discord|Sign in with Discord/.test(b.textContent))`;
function clickButton(text: RegExp) {
  return `const button = [...document.querySelectorAll('button')].find((b) => ${text}.test(b.textContent));
    if (!button) return false;
    button.click();
    return true;`;
}

async function endProgram(session: Session) {
  await session.stop();
  await waitFor('the program to end', async () => (programRunning() ? undefined : true));
}

beforeAll(async () => {
  installBrowser();
  // secret-tool clear fails when there is nothing to clear: what counts is the empty keyring.
  await run('secret-tool', ['clear', ...lookup]).catch(() => undefined);
  expect(await keyringSecrets()).toEqual([]);
  // The dev service the test build talks to, as `make run` starts it; it polls every second.
  service = await DevService.start(['--interval', '1']);
});

afterAll(async () => {
  await service?.stop();
});

it('keeps the token of a sign-in across a restart and removes it at sign-out', async () => {
  // Sign in: the program asks for a code, opens the approval page, and polls until approved.
  const first = await Session.start();
  let token: string;
  try {
    await waitFor('the sign-in screen', async () => (await first.execute<boolean>(signInButton)) || undefined);
    expect(await first.execute<boolean>(clickButton(/Se connecter avec Discord|Sign in with Discord/))).toBe(true);
    const opened = await waitFor('the approval page to open', async () =>
      existsSync(openedFile) ? readFileSync(openedFile, 'utf8').trim() || undefined : undefined,
    );
    expect(opened.startsWith('http://localhost:3000/')).toBe(true);
    expect(readFileSync(browserPreloadFile, 'utf8').trim()).toBe(process.env.LD_PRELOAD ?? '(none)');
    const approved = await fetch(`${admin}/approve`, { method: 'POST', body: '{}', headers: { 'content-type': 'application/json' } });
    expect(approved.status).toBe(200);
    await waitFor('the signed-in layout', async () => (await first.execute<boolean>(signedIn)) || undefined);

    const stored = await keyringSecrets();
    expect(stored).toHaveLength(1);
    token = stored[0];
    expect(token.startsWith('vlt_')).toBe(true);
  } finally {
    await endProgram(first);
  }

  // Restart: the stored token brings the signed-in layout back without a new sign-in.
  const loginsBefore = await requestCount('POST /api/desktop/login');
  const profileReadsBefore = await requestCount('GET /api/desktop/me');
  const second = await Session.start();
  try {
    await waitFor('the signed-in layout after the restart', async () => (await second.execute<boolean>(signedIn)) || undefined);
    expect(await second.execute<boolean>(signInButton)).toBe(false);
    expect(await requestCount('POST /api/desktop/login')).toBe(loginsBefore);
    expect(await requestCount('GET /api/desktop/me')).toBeGreaterThan(profileReadsBefore);
    expect(await keyringSecrets()).toEqual([token]);

    // Sign out from the account screen: the keyring item goes, the sign-in screen returns.
    expect(await second.execute<boolean>(clickButton(/^\s*(Compte|Account)\s*$/))).toBe(true);
    await waitFor('the account screen', async () =>
      (await second.execute<boolean>(`return [...document.querySelectorAll('button')].some((b) => /Se déconnecter|Sign out/.test(b.textContent))`)) || undefined,
    );
    expect(await second.execute<boolean>(clickButton(/Se déconnecter|Sign out/))).toBe(true);
    await waitFor('the sign-in screen after signing out', async () => (await second.execute<boolean>(signInButton)) || undefined);
    expect(await keyringSecrets()).toEqual([]);
    expect(await requestCount('POST /api/desktop/logout')).toBeGreaterThan(0);
  } finally {
    await endProgram(second);
  }

  // And the next start shows the sign-in screen.
  const third = await Session.start();
  try {
    await waitFor('the sign-in screen on the next start', async () => (await third.execute<boolean>(signInButton)) || undefined);
    expect(await third.execute<boolean>(signedIn)).toBe(false);
  } finally {
    await endProgram(third);
  }
});
