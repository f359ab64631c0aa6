// The interface's own window frame inside the real program: while the stored session is being
// checked only the frame shows, and its minimise and close buttons act on the real window.
import { afterAll, beforeAll, expect, it } from 'vitest';
import { execFile } from 'node:child_process';
import { createServer, type ServerResponse, type Server } from 'node:http';
import { promisify } from 'node:util';
import { Session, appIdentifier, programRunning, programWindow, waitFor, x11 } from './harness';

const run = promisify(execFile);
const lookup = ['service', appIdentifier, 'username', 'session', 'target', 'default'];
const profile = { id: 'u1', name: 'Inès', image: null, verified: true, memberSince: '2026-11-08T14:20:00.000Z' };

let server: Server;
const heldProfileReads: ServerResponse[] = [];
let profileReleased = false;

function answerProfile(response: ServerResponse) {
  response.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(profile));
}
const bearers: string[] = [];
const PROGRAM_TOKEN = 'vlt_frame_e2e';

beforeAll(async () => {
  // The test build's service site is http://localhost:3000; answers to /me wait for the test.
  server = createServer((request, response) => {
    request.resume();
    request.on('end', () => {
      if (request.url === '/api/desktop/me') {
        bearers.push(request.headers.authorization ?? '');
        if (profileReleased) answerProfile(response);
        else heldProfileReads.push(response);
        return;
      }
      response.writeHead(request.url === '/api/desktop/servers' || request.url === '/api/desktop/orders' ? 200 : 204, {
        'content-type': 'application/json',
      });
      response.end(request.method === 'GET' ? '[]' : '');
    });
  });
  await new Promise<void>((resolve) => server.listen(3000, 'localhost', resolve));
  await run('secret-tool', ['clear', ...lookup]).catch(() => undefined);
});

afterAll(async () => {
  for (const response of heldProfileReads) response.destroy();
  server?.closeAllConnections();
  await new Promise((resolve) => server?.close(resolve));
  await run('secret-tool', ['clear', ...lookup]).catch(() => undefined);
});

const layout = `
  const labels = [...document.querySelectorAll('button')].map((b) => b.getAttribute('aria-label') || b.textContent.trim());
  return {
    header: Boolean(document.querySelector('header[data-velto-drag-region]')),
    navigation: Boolean(document.querySelector('nav[aria-label="Navigation"]')),
    buttons: labels.sort(),
  };`;

// The centre of a button, in root-window coordinates, found by its accessibility label.
async function buttonOnScreen(session: Session, window: string, label: RegExp): Promise<[number, number]> {
  const box = await session.execute<[number, number] | null>(
    `const b = [...document.querySelectorAll('button')].find((el) => ${label}.test(el.getAttribute('aria-label') || ''));
     if (!b) return null;
     const r = b.getBoundingClientRect();
     return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];`,
  );
  if (!box) throw new Error(`no button ${label}`);
  const info = await x11('xwininfo', '-id', window);
  const x = Number(/Absolute upper-left X:\s+(-?\d+)/.exec(info)![1]);
  const y = Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(info)![1]);
  return [x + box[0], y + box[1]];
}

async function clickAt([x, y]: [number, number]) {
  await x11('xdotool', 'mousemove', '--sync', String(x), String(y));
  await x11('xdotool', 'click', '1');
}

it('with no token stored, paints the sign-in screen from its document and the page takes it over', async () => {
  const session = await Session.start();
  try {
    const drawn = await waitFor('the sign-in screen', async () => {
      const shown = await session.execute<{ mark: string | null; headline: string | null; lang: string }>(`
        const root = document.getElementById('root');
        return { mark: root.dataset.firstScreen ?? null, headline: root.querySelector('h1')?.textContent ?? null, lang: document.documentElement.lang };`);
      return shown.headline ? shown : undefined;
    });
    // The document drew it: the host knew the keyring held no token when the page was asked for.
    expect(drawn.mark).toBe('signed-out');
    expect(drawn.headline).toBe(drawn.lang === 'fr' ? 'Tes serveurs, sur ton PC.' : 'Your servers, on your PC.');
    // The page has taken it over: its start button answers.
    const started = await session.execute<boolean>(`
      const button = [...document.querySelectorAll('button')].find((b) => /Discord/.test(b.textContent));
      button?.click();
      return Boolean(button);`);
    expect(started).toBe(true);
    await waitFor('the button to answer', async () =>
      (await session.execute<boolean>(`return /Ouverture…|Opening…|Impossible de joindre|Can't reach/.test(document.body.textContent)`)) ? true : undefined,
    );
  } finally {
    await session.stop();
  }
  await waitFor('the program to end', async () => (programRunning() ? undefined : true));
});

it('shows only the frame while the stored session is checked; minimise and close act on the window', async () => {
  // A session token in the keyring, written by the program itself.
  const first = await Session.start();
  await first.page('return host.invoke("token_set", { token: args[0] })', [PROGRAM_TOKEN]);
  await first.stop();
  await waitFor('the first copy to end', async () => (programRunning() ? undefined : true));

  const session = await Session.start();
  try {
    await waitFor('the profile read', async () => (heldProfileReads.length > 0 ? true : undefined));
    expect(bearers[0]).toBe(`Bearer ${PROGRAM_TOKEN}`);
    // The held profile read keeps the page booting. Under load the first look has found the
    // title bar not yet there, so look until it is.
    const booting = await waitFor('the booting frame', async () => {
      const shown = await session.execute<{ header: boolean; navigation: boolean; buttons: string[] }>(layout);
      return shown.buttons.length ? shown : undefined;
    });
    expect(booting.header).toBe(true);
    expect(booting.navigation).toBe(false);
    expect(booting.buttons.length).toBe(2);
    expect(booting.buttons.join(' ')).toMatch(/^(Fermer Réduire|Close Minimize)$/);
    // With a token stored, the document is the interface's own, its booting frame first.
    expect(await session.execute<string | null>(`return document.getElementById('root').dataset.firstScreen ?? null`)).toBe(null);

    profileReleased = true;
    heldProfileReads.splice(0).forEach(answerProfile);
    await waitFor('the signed-in layout', async () => ((await session.execute<{ navigation: boolean }>(layout)).navigation ? true : undefined));

    const window = await programWindow();
    await clickAt(await buttonOnScreen(session, window, /^(Réduire|Minimize)$/));
    await expect.poll(() => x11('xprop', '-id', window, '_NET_WM_STATE'), { timeout: 10_000 }).toMatch(/_NET_WM_STATE_HIDDEN/);

    await x11('xdotool', 'windowactivate', '--sync', window);
    await expect.poll(() => x11('xprop', '-id', window, '_NET_WM_STATE'), { timeout: 10_000 }).not.toMatch(/_NET_WM_STATE_HIDDEN/);
    await clickAt(await buttonOnScreen(session, window, /^(Fermer|Close)$/));
    await waitFor('the program to end', async () => (programRunning() ? undefined : true));
  } finally {
    await session.stop();
  }
});
