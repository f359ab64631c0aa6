// The status notifications and the start with the session, end to end: the real program signed
// in against the dev service, a stand-in notification server on the test's session bus, and the
// account screen's two switches.
import { afterEach, expect, it } from 'vitest';
import { execFile } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { NotificationServer, Session, appIdentifier, programEnv, programRunning, waitFor, x11 } from './harness';
import { storeSignedInToken, useDevService } from './signed_in';

const run = promisify(execFile);

const devService = useDevService();
let server: NotificationServer | undefined;
let session: Session | undefined;

const serversRequests = () => devService().requestCount('GET /api/desktop/servers');

const visibleWindows = async () => (await x11('xdotool', 'search', '--onlyvisible', '--name', '^Velto$').catch(() => '')).trim();
const clickButton = (text: RegExp) => `const button = [...document.querySelectorAll('button')].find((b) => ${text}.test(b.textContent));
  if (!button) return false;
  button.click();
  return true;`;
const pageText = () => session!.execute<string>('return document.body.textContent');
const language = () => session!.execute<string>('return document.documentElement.lang');
const openTab = async (name: RegExp) => {
  await waitFor(`the tab ${name}`, async () => (await session!.execute<boolean>(clickButton(name))) || undefined);
};
const SERVERS_TAB = /^\s*(Mes serveurs|My servers)\s*$/;
const ACCOUNT_TAB = /^\s*(Compte|Account)\s*$/;

afterEach(async () => {
  await session?.stop();
  session = undefined;
  await waitFor('the program to end', async () => (programRunning() ? undefined : true));
  await server?.stop();
  server = undefined;
});

// Signed in, hidden, with the servers screen's first list on screen: the set-up server is still
// being deployed.
async function startSignedInHidden() {
  await storeSignedInToken(devService());
  session = await Session.start({ args: ['--hidden'] });
  await waitFor('the servers screen with its list', async () => ((await pageText()).includes('Retake du jeudi') ? true : undefined));
  expect(await visibleWindows()).toBe('');
}

// The dev service brings the server up; opening the servers tab again loads the list at once.
async function bringServerUpAndReload() {
  expect((await devService().adminCall('POST', 'provision', {})).status).toBe(204);
  const before = await serversRequests();
  await openTab(ACCOUNT_TAB);
  await openTab(SERVERS_TAB);
  await waitFor('the servers to load again', async () => ((await serversRequests()) > before ? true : undefined));
  await waitFor('the server shown online', async () => (/En ligne|Online/.test(await pageText()) ? true : undefined));
}

it('tells the desktop once when a server comes online while the window is hidden; a click shows the servers', async () => {
  server = await NotificationServer.start();
  await startSignedInHidden();
  expect(server.calls('Notify')).toEqual([]); // the first load after the start says nothing

  await bringServerUpAndReload();
  const [sent] = await waitFor('the notification', async () => {
    const calls = server!.calls('Notify');
    return calls.length > 0 ? calls : undefined;
  });
  const [appName, , icon, title, body, actions, hints] = sent.args;
  const french = (await language()) === 'fr';
  expect({ appName, icon, title, body, actions, desktopEntry: (hints as Record<string, unknown>)['desktop-entry'] }).toEqual({
    appName: 'Velto',
    icon: appIdentifier,
    title: french ? 'Ton serveur Retake du jeudi est en ligne' : 'Your server Retake du jeudi is online',
    body: '51.75.212.31:27015',
    actions: ['default', french ? 'Voir mes serveurs' : 'Show my servers'],
    desktopEntry: appIdentifier,
  });
  expect((hints as Record<string, unknown[]>)['image-data'].slice(0, 6)).toEqual([32, 32, 128, true, 8, 4]);

  // Loading the same list again announces nothing more.
  const before = await serversRequests();
  await openTab(ACCOUNT_TAB);
  await openTab(SERVERS_TAB);
  await waitFor('the servers to load again', async () => ((await serversRequests()) > before ? true : undefined));
  await openTab(ACCOUNT_TAB);
  expect(server.calls('Notify')).toHaveLength(1);
  expect(await visibleWindows()).toBe('');

  // The click: the window comes forward on the servers tab.
  await server.invoke(1);
  await waitFor('the window presented', async () => ((await visibleWindows()) !== '' ? true : undefined));
  await waitFor('the servers tab', async () =>
    (await session!.execute<boolean>(`return [...document.querySelectorAll('h1')].some((h) => /Mes serveurs|My servers/.test(h.textContent))`)) || undefined,
  );
});

it('tells of a stopped server and again when it is back online, each time with its address', async () => {
  server = await NotificationServer.start();
  await startSignedInHidden();
  const french = (await language()) === 'fr';
  const cases: [string, string, string][] = [
    ['STOPPED', 'Ton serveur Survie entre potes est arrêté', 'Your server Survie entre potes is stopped'],
    ['RUNNING', 'Ton serveur Survie entre potes est de nouveau en ligne', 'Your server Survie entre potes is back online'],
  ];
  for (const [index, [status, frTitle, enTitle]] of cases.entries()) {
    expect((await devService().adminCall('POST', 'status', { id: 'srv_mc_01', status })).status).toBe(204);
    const before = await serversRequests();
    await openTab(ACCOUNT_TAB);
    await openTab(SERVERS_TAB);
    await waitFor('the servers to load again', async () => ((await serversRequests()) > before ? true : undefined));
    const sent = await waitFor(`the notification of ${status}`, async () => server!.calls('Notify')[index]);
    const [, , , title, body] = sent.args;
    expect({ title, body }).toEqual({ title: french ? frTitle : enTitle, body: 'mc-7f3a.velto.gg:25565' });
  }
});

it('without a notification server stays silent and keeps working', async () => {
  await startSignedInHidden();
  const before = session!.output();
  await bringServerUpAndReload();
  // The account screen still opens and the program still answers.
  await openTab(ACCOUNT_TAB);
  await waitFor('the account screen', async () => (/Facturation|Billing/.test(await pageText()) ? true : undefined));
  expect(await session!.page<string>(`return await host.invoke('plugin:app|name')`)).toBe('Velto');
  expect(session!.output()).toBe(before);
});

it('writes the autostart entry from the account switch and removes it when switched off', async () => {
  const work = mkdtempSync(path.join(tmpdir(), 'velto-autostart-e2e-'));
  const appImage = path.join(work, 'My Apps', 'Velto.AppImage');
  (programEnv as Record<string, string | undefined>).APPIMAGE = appImage;
  const entry = path.join(process.env.XDG_CONFIG_HOME!, 'autostart', `${appIdentifier}.desktop`);
  const autostartSwitch = `document.querySelector('button[role="switch"][aria-label="Lancer avec ma session"], button[role="switch"][aria-label="Start with my session"]')`;
  try {
    await storeSignedInToken(devService());
    session = await Session.start();
    await openTab(ACCOUNT_TAB);
    await waitFor('the switch', async () => (await session!.execute<boolean>(`return ${autostartSwitch} !== null`)) || undefined);
    expect(await session.execute(`return ${autostartSwitch}.getAttribute('aria-checked')`)).toBe('false');
    expect(existsSync(entry)).toBe(false);

    await session.execute(`${autostartSwitch}.click()`);
    await waitFor('the entry', async () => (existsSync(entry) ? true : undefined));
    await waitFor('the switch on', async () => ((await session!.execute(`return ${autostartSwitch}.getAttribute('aria-checked')`)) === 'true' ? true : undefined));
    const text = readFileSync(entry, 'utf8');
    expect(text).toContain(`\nExec="${appImage}" --hidden\n`);
    const validated = await run('desktop-file-validate', [entry]);
    expect(validated.stdout + validated.stderr).toBe('');
    expect(await session.execute('return localStorage.getItem("velto.autostart")')).toBe('on');

    await session.execute(`${autostartSwitch}.click()`);
    await waitFor('the entry removed', async () => (existsSync(entry) ? undefined : true));
    // The page records the choice once the host's answer reaches it, after the file went.
    await waitFor('the switch off', async () => ((await session!.execute(`return ${autostartSwitch}.getAttribute('aria-checked')`)) === 'false' ? true : undefined));
    expect(await session.execute('return localStorage.getItem("velto.autostart")')).toBe('off');
  } finally {
    delete (programEnv as Record<string, string | undefined>).APPIMAGE;
    rmSync(work, { recursive: true, force: true });
    rmSync(entry, { force: true });
  }
});
