// Stress rounds against the real program, signed in to the dev service behind a local front on
// port 3000 that also offers endpoints that never answer: per round, page requests that are
// cancelled in flight, requests the server drops after a while, an update check that runs into
// its timeout, then every tab opened and scrolled. After each round the program must still be
// running and answering. (A double release in the web engine's heap ends the process, which is
// what these rounds look for.)
import { createServer, request as forward, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { DevService, Session, appIdentifier, freePort, programRunning, waitFor } from '../../tests/e2e/harness';

const run = promisify(execFile);
const lookup = ['service', appIdentifier, 'username', 'session', 'target', 'default'];

export interface StressBed {
  session: Session;
  stop: () => Promise<void>;
}

// Answers nothing; the request ends only when the client gives up or `dropAfterMs` passes.
function stall(request: IncomingMessage, response: ServerResponse, held: Set<ServerResponse>, dropAfterMs?: number) {
  held.add(response);
  response.on('close', () => held.delete(response));
  if (dropAfterMs !== undefined) setTimeout(() => request.socket.destroy(), dropAfterMs);
}

// The dev service on a free port, the front on 3000, a signed-in session in the keyring, and
// the program started through WebDriver.
export async function startStressBed(): Promise<StressBed> {
  const servicePort = await freePort();
  const service = await DevService.start(['--origin', 'http://localhost:3000'], servicePort);
  const held = new Set<ServerResponse>();
  const front: Server = createServer((request, response) => {
    const url = request.url ?? '/';
    if (url.startsWith('/api/desktop/stall/')) return stall(request, response, held);
    if (url.startsWith('/api/desktop/drop/')) return stall(request, response, held, 300);
    if (url.startsWith('/api/desktop/update/')) return stall(request, response, held);
    const upstream = forward({ host: '127.0.0.1', port: servicePort, path: url, method: request.method, headers: request.headers }, (answer) => {
      response.writeHead(answer.statusCode ?? 502, answer.headers);
      answer.pipe(response);
    });
    upstream.on('error', () => response.destroy());
    request.pipe(upstream);
  });
  await new Promise<void>((resolve) => front.listen(3000, 'localhost', resolve));

  // Sign in as the interface does, approving from here, and leave the token where the program
  // looks for it.
  const post = async (path: string, body: object) =>
    fetch(`http://127.0.0.1:${servicePort}${path}`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });
  const login = (await (await post('/api/desktop/login', {})).json()) as { device_code: string };
  await post('/__admin/approve', {});
  const granted = (await (await post('/api/desktop/token', { device_code: login.device_code })).json()) as { access_token: string };
  await run('sh', ['-c', `printf '%s' "$0" | secret-tool store --label=velto-stress ${lookup.join(' ')}`, granted.access_token]);

  const session = await Session.start();
  await waitFor('the signed-in layout', async () => (await session.execute<boolean>(`return Boolean(document.querySelector('nav[aria-label="Navigation"]'))`)) || undefined);
  return {
    session,
    stop: async () => {
      await session.stop();
      for (const response of held) response.destroy();
      front.closeAllConnections();
      await new Promise((resolve) => front.close(resolve));
      await service.stop();
      await run('secret-tool', ['clear', ...lookup]).catch(() => undefined);
    },
  };
}

// One round in the page; answers what it saw, for the failure message.
const round = `
  const fetchConfig = (path) => ({ clientConfig: { method: 'GET', url: 'http://localhost:3000/api/desktop/' + path, headers: [], data: null } });
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const outcomes = [];
  // Requests in flight, cancelled at different moments.
  const sends = [];
  for (let i = 0; i < 6; i += 1) {
    const rid = await host.invoke('plugin:http|fetch', fetchConfig('stall/' + i));
    sends.push(host.invoke('plugin:http|fetch_send', { rid }).then(() => 'answered', (e) => e.message));
    setTimeout(() => host.invoke('plugin:http|fetch_cancel', { rid }).catch(() => undefined), i * 15);
  }
  // Requests the server drops.
  for (let i = 0; i < 3; i += 1) {
    const rid = await host.invoke('plugin:http|fetch', fetchConfig('drop/' + i));
    sends.push(host.invoke('plugin:http|fetch_send', { rid }).then(() => 'answered', (e) => e.message));
  }
  // An update check that runs into its timeout.
  const check = host.invoke('plugin:updater|check', { timeout: 150 }).then(() => 'checked', (e) => e.message);
  // Every tab, scrolled down and up again.
  let tabs = 0;
  const tabButtons = [...document.querySelectorAll('nav[aria-label="Navigation"] > button')];
  for (const button of [...tabButtons.slice(1), tabButtons[0]]) {
    button.click();
    tabs += 1;
    await pause(60);
    for (const element of document.querySelectorAll('.scroll, main')) {
      element.scrollTop = element.scrollHeight;
      await pause(10);
      element.scrollTop = 0;
    }
  }
  outcomes.push(...(await Promise.all(sends)), await check);
  return { outcomes, tabs };
`;

export async function runStressRounds(bed: StressBed, rounds: number): Promise<void> {
  for (let index = 0; index < rounds; index += 1) {
    const seen = await bed.session.page<{ outcomes: string[]; tabs: number }>(round);
    if (seen.tabs < 3 || seen.outcomes.length !== 10 || seen.outcomes.includes('answered') || seen.outcomes.includes('checked'))
      throw new Error(`round ${index + 1}: unexpected ${JSON.stringify(seen)}`);
    if (!programRunning()) throw new Error(`round ${index + 1}: the program ended`);
    const version = await bed.session.page<string>('return host.invoke("plugin:app|version")');
    if (version !== '0.2.3') throw new Error(`round ${index + 1}: the page got ${JSON.stringify(version)}`);
  }
}
