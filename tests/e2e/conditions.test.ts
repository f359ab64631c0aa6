// The interface of the real program against the dev service when the service stalls: the
// other screens load meanwhile, the stalled read fails at its deadline with the retry message,
// and everything returns once the service answers again.
import { afterAll, beforeAll, expect, it } from 'vitest';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { DevService, Session, appIdentifier, programRunning, waitFor } from './harness';

const run = promisify(execFile);
const lookup = ['service', appIdentifier, 'username', 'session', 'target', 'default'];
let service: DevService;

beforeAll(async () => {
  await run('secret-tool', ['clear', ...lookup]).catch(() => undefined);
  service = await DevService.start();
});

afterAll(async () => {
  await service?.stop();
  await run('secret-tool', ['clear', ...lookup]).catch(() => undefined);
});

// Page scripts answering true, or false to be asked again (WebDriver turns undefined into null).
const textShown = (text: string) => `return document.body.innerText.includes(${JSON.stringify(text)})`;
const clickButton = (name: string) =>
  `const button = [...document.querySelectorAll('button')].find((b) => (b.getAttribute('aria-label') || b.textContent).trim() === ${JSON.stringify(name)});
    if (!button) return false;
    button.click();
    return true;`;

// Waits until a page script answers true.
function until(session: Session, what: string, script: string, timeoutMs?: number) {
  return waitFor(what, async () => (await session.execute<boolean>(script)) || undefined, timeoutMs);
}

it('a stalled /servers starves nothing: plans and account load, the servers screen fails at its deadline and recovers', { timeout: 120_000 }, async () => {
  const session = await Session.start();
  try {
    // Signed in with a token the service issued, stored by the program itself.
    const token = await service.issueToken();
    await session.page(`await host.invoke('token_set', { token: args[0] });`, [token]);
    expect((await service.adminCall('POST', 'override', { method: 'GET', path: '/api/desktop/servers', stall: true })).status).toBe(201);
    await session.execute(`localStorage.setItem('velto.lang', 'fr'); location.reload()`);
    await until(session, 'the signed-in layout', `return Boolean(document.querySelector('nav[aria-label="Navigation"]'))`);

    // Two stalled reads of the servers, each holding a connection to the service.
    await waitFor('the first servers read', async () => ((await service.requestCount('GET /api/desktop/servers')) >= 1 ? true : undefined));
    await until(session, 'the plans tab', clickButton('Offres'));
    await until(session, 'the servers tab', clickButton('Mes serveurs'));
    await waitFor('the second servers read', async () => ((await service.requestCount('GET /api/desktop/servers')) >= 2 ? true : undefined));

    // Meanwhile the catalogue and the orders arrive, well before the stalled reads' deadline.
    await until(session, 'the plans tab', clickButton('Offres'));
    await until(session, 'the catalogue', `return Boolean(document.querySelector('li[data-game="palworld"]'))`, 10_000);
    await until(session, 'the account tab', clickButton('Compte'));
    await until(session, 'the orders', textShown('Counter-Strike 2 · Community'), 10_000);
    expect(await session.execute<boolean>(textShown('Connecté'))).toBe(true);

    // Back on the servers screen, its read fails at the 15 s deadline with the retry message,
    // and the account chip says the service is offline.
    await until(session, 'the servers tab', clickButton('Mes serveurs'));
    await until(session, 'the retry message', textShown('Impossible de charger tes serveurs. Nouvel essai dans quelques secondes…'), 30_000);
    expect(await session.execute<boolean>(textShown('Hors ligne'))).toBe(true);

    // The service answers again: Retry brings the list back, without a restart.
    expect((await service.adminCall('DELETE', 'override')).status).toBe(204);
    expect(await session.execute<boolean>(clickButton('Réessayer'))).toBe(true);
    await until(session, 'the servers list', textShown('Survie entre potes'));
    expect(await session.execute<boolean>(textShown('Connecté'))).toBe(true);
  } finally {
    await session.stop();
    await waitFor('the program to end', async () => (programRunning() ? undefined : true));
  }
  expect(session.output()).not.toMatch(/vlt_/);
});
