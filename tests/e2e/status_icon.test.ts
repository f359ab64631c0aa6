// Running on when the window closes, and the status icon, end to end: the real program signed in
// against the dev service, the account screen's switch, and a real StatusNotifierItem host (the
// Xfce panel's status tray, with its watcher) on the test's display and bus. The icon is looked
// at and clicked over the bus, as the panel does.
import { afterEach, expect, it } from 'vitest';
import { execFile, spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import {
  NotificationServer,
  Session,
  closeWindow,
  launchProgram,
  programProcesses,
  programRunning,
  programWindow,
  repoRoot,
  waitFor,
  x11,
} from './harness';
import { storeSignedInToken, useDevService } from './signed_in';

const run = promisify(execFile);
const probe = path.join(import.meta.dirname, 'status_notifier.py');

const devService = useDevService();
let session: Session | undefined;
let panel: ChildProcess[] = [];
let notifications: NotificationServer | undefined;

// The Xfce panel with its status tray alone, configured through its own settings daemon.
const PANEL_SETTINGS = `<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array"><value type="int" value="1"/></property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
`;

async function nameOwned(name: string): Promise<boolean> {
  const { stdout } = await run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
    '--method', 'org.freedesktop.DBus.NameHasOwner', name]);
  return stdout.includes('true');
}

async function startPanel() {
  const settings = path.join(process.env.XDG_CONFIG_HOME!, 'xfce4/xfconf/xfce-perchannel-xml');
  mkdirSync(settings, { recursive: true });
  writeFileSync(path.join(settings, 'xfce4-panel.xml'), PANEL_SETTINGS);
  panel.push(spawn('/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd', [], { stdio: 'ignore' }));
  await waitFor('the panel settings', async () => ((await nameOwned('org.xfce.Xfconf')) ? true : undefined));
  panel.push(spawn('xfce4-panel', ['--disable-wm-check'], { stdio: 'ignore' }));
  await waitFor('the status notifier watcher', async () => ((await nameOwned('org.kde.StatusNotifierWatcher')) ? true : undefined));
}

async function stopPanel() {
  for (const child of panel.reverse()) {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      await new Promise((resolve) => child.once('exit', resolve));
    }
  }
  panel = [];
}

async function ask<T>(...args: string[]): Promise<T> {
  const { stdout } = await run('/usr/bin/python3', [probe, ...args]);
  return JSON.parse(stdout) as T;
}

interface Item {
  service: string;
  path: string;
}
interface ItemProperties {
  Status: string;
  IconName: string;
  IconThemePath: string;
  Menu: string;
  Title: string;
}
interface MenuEntry {
  id: number;
  label: string;
  enabled: boolean;
}

// The program's item among those the watcher lists.
async function programItem(): Promise<Item> {
  return waitFor('the status icon', async () => (await ask<Item[]>('items')).find((item) => item.path.includes('NotificationItem')));
}
const properties = (item: Item) => ask<ItemProperties>('properties', item.service, item.path);
const menu = async (item: Item) => ask<MenuEntry[]>('layout', item.service, (await properties(item)).Menu);
async function clickEntry(item: Item, label: string, nth = 0) {
  const entry = (await menu(item)).filter((candidate) => candidate.label === label)[nth];
  expect(entry, `the menu entry ${label}`).toBeDefined();
  await ask('click', item.service, (await properties(item)).Menu, String(entry!.id));
}

// The colour at the centre of the icon's dot, as the panel loads the icon.
async function dotColour(item: Item): Promise<string> {
  const { IconName, IconThemePath } = await properties(item);
  const { stdout } = await run('convert', [path.join(IconThemePath, `${IconName}.png`), '-format', '%[hex:p{25,25}]', 'info:']);
  return stdout.trim().slice(0, 6).toLowerCase();
}
// The program's own icon (32 by 32, RGBA) where the dot goes.
const ICON_AT_DOT = readFileSync(path.join(repoRoot, 'config/icon.rgba'))
  .subarray((25 * 32 + 25) * 4, (25 * 32 + 25) * 4 + 3)
  .toString('hex');
const DANGER = 'f06a6a';
const WARN = 'f5b94a';

const visibleWindows = async () => (await x11('xdotool', 'search', '--onlyvisible', '--name', '^Velto$').catch(() => '')).trim();
const pageText = () => session!.execute<string>('return document.body.textContent');
const french = async () => (await session!.execute<string>('return document.documentElement.lang')) === 'fr';
const clickButton = (text: RegExp) => `const button = [...document.querySelectorAll('button')].find((b) => ${text}.test(b.textContent));
  if (!button) return false;
  button.click();
  return true;`;
const openTab = async (name: RegExp) => {
  await waitFor(`the tab ${name}`, async () => (await session!.execute<boolean>(clickButton(name))) || undefined);
};
const SERVERS_TAB = /^\s*(Mes serveurs|My servers)\s*$/;
const ACCOUNT_TAB = /^\s*(Compte|Account)\s*$/;
const backgroundSwitch = `document.querySelector('button[role="switch"][aria-label="Garder Velto en arrière-plan à la fermeture"], button[role="switch"][aria-label="Keep Velto running when closed"]')`;
const serversRequests = () => devService().requestCount('GET /api/desktop/servers');

// Signed in, on the account screen, with the background switch as `on` asks.
async function startSignedIn(on: boolean) {
  await storeSignedInToken(devService());
  session = await Session.start();
  await waitFor('the servers screen with its list', async () => ((await pageText()).includes('Retake du jeudi') ? true : undefined));
  await openTab(ACCOUNT_TAB);
  await waitFor('the switch', async () => (await session!.execute<boolean>(`return ${backgroundSwitch} !== null`)) || undefined);
  // The page keeps the choice across starts: set it as this test wants it.
  if ((await session.execute(`return ${backgroundSwitch}.getAttribute('aria-checked')`)) !== String(on))
    await session.execute(`${backgroundSwitch}.click()`);
  expect(await session.execute(`return ${backgroundSwitch}.getAttribute('aria-checked')`)).toBe(String(on));
}

// Opening the servers tab again loads the list at once.
async function reloadServers() {
  const before = await serversRequests();
  await openTab(ACCOUNT_TAB);
  await openTab(SERVERS_TAB);
  await waitFor('the servers to load again', async () => ((await serversRequests()) > before ? true : undefined));
}

// The next tests start with the switch off, as a new user does.
const FORGET_CHOICE = `localStorage.setItem('velto.background', 'off')`;

afterEach(async () => {
  await session?.execute(FORGET_CHOICE).catch(() => undefined);
  await session?.stop();
  session = undefined;
  await waitFor('the program to end', async () => (programRunning() ? undefined : true));
  await notifications?.stop();
  notifications = undefined;
  await stopPanel();
});

it('shows the icon while the switch is on, with the servers in its menu, a copy, a toggle and a dot that follows the statuses', async () => {
  await startPanel();
  await startSignedIn(false);
  expect(await ask<Item[]>('items')).toEqual([]);

  await session!.execute(`${backgroundSwitch}.click()`);
  const item = await programItem();
  const fr = await french();
  expect(await properties(item)).toMatchObject({ Status: 'Active', Title: 'Velto' });
  const labels = (await menu(item)).map((entry) => entry.label);
  expect(labels).toEqual(
    fr
      ? ['Survie entre potes — En ligne', "Copier l'adresse", 'Clan du Nord — Arrêté', "Copier l'adresse", 'Retake du jeudi — Déploiement…', 'Afficher / masquer', 'Quitter Velto']
      : ['Survie entre potes — Online', 'Copy the address', 'Clan du Nord — Stopped', 'Copy the address', 'Retake du jeudi — Deploying…', 'Show / hide', 'Quit Velto'],
  );
  // A stopped server: the danger dot.
  expect(await dotColour(item)).toBe(DANGER);

  // The second server's copy puts its address on the clipboard.
  await clickEntry(item, fr ? "Copier l'adresse" : 'Copy the address', 1);
  await waitFor('the address on the clipboard', async () => {
    const { stdout } = await run('xclip', ['-o', '-selection', 'clipboard']).catch(() => ({ stdout: '' }));
    return stdout === '51.75.212.18:2456' ? true : undefined;
  });

  // A left click hides the shown window; the menu's toggle shows it again.
  expect(await visibleWindows()).not.toBe('');
  await ask('activate', item.service, item.path);
  await waitFor('the window hidden', async () => ((await visibleWindows()) === '' ? true : undefined));
  await new Promise((resolve) => setTimeout(resolve, 300)); // past the toggle's debounce
  await clickEntry(item, fr ? 'Afficher / masquer' : 'Show / hide');
  await waitFor('the window shown', async () => ((await visibleWindows()) !== '' ? true : undefined));
  // A middle click toggles too.
  await new Promise((resolve) => setTimeout(resolve, 300));
  await ask('secondary', item.service, item.path);
  await waitFor('the window hidden by a middle click', async () => ((await visibleWindows()) === '' ? true : undefined));

  // The stopped server runs again: only the provisioning one is left, a warn dot.
  expect((await devService().adminCall('POST', 'status', { id: 'srv_vh_02', status: 'RUNNING' })).status).toBe(204);
  await reloadServers();
  await waitFor('the warn dot', async () => ((await dotColour(item)) === WARN ? true : undefined));
  expect((await menu(item)).map((entry) => entry.label)).toContain(fr ? 'Clan du Nord — En ligne' : 'Clan du Nord — Online');
  // Everything runs: no dot, the program's icon as it is.
  expect((await devService().adminCall('POST', 'provision', {})).status).toBe(204);
  await reloadServers();
  await waitFor('no dot', async () => ((await dotColour(item)) === ICON_AT_DOT ? true : undefined));

  // Switched off, the icon turns passive, which the panel hides.
  await openTab(ACCOUNT_TAB);
  await session!.execute(`${backgroundSwitch}.click()`);
  await waitFor('the icon passive', async () => ((await properties(item)).Status === 'Passive' ? true : undefined));
  expect(session!.output()).toBe('');
});

it('keeps running with its watcher once the window closes; the menu shows it again and quits, quietly', async () => {
  await startPanel();
  notifications = await NotificationServer.start();
  await startSignedIn(true);
  const item = await programItem();
  const fr = await french();
  const [program] = programProcesses();

  await closeWindow(await programWindow());
  await waitFor('the window hidden', async () => ((await visibleWindows()) === '' ? true : undefined));
  expect(programProcesses()).toContain(program);

  // The watcher still tells of a change while the window is closed.
  expect((await devService().adminCall('POST', 'status', { id: 'srv_mc_01', status: 'STOPPED' })).status).toBe(204);
  await reloadServers();
  const [sent] = await waitFor('the notification', async () => {
    const calls = notifications!.calls('Notify');
    return calls.length > 0 ? calls : undefined;
  });
  expect(sent.args[3]).toBe(fr ? 'Ton serveur Survie entre potes est arrêté' : 'Your server Survie entre potes is stopped');

  // A click on the notification brings the window back.
  await notifications!.invoke(1);
  await waitFor('the window shown by the notification', async () => ((await visibleWindows()) !== '' ? true : undefined));
  await closeWindow(await programWindow());
  await waitFor('the window hidden', async () => ((await visibleWindows()) === '' ? true : undefined));

  // A second launch brings the window back; closed again, by the title bar's own button this
  // time, the menu's toggle does too.
  const second = launchProgram();
  expect(await second.exited).toBe(0);
  await waitFor('the window shown', async () => ((await visibleWindows()) !== '' ? true : undefined));
  await session!.execute(`document.querySelector('button[aria-label="Fermer"], button[aria-label="Close"]').click()`);
  await waitFor('the window hidden again', async () => ((await visibleWindows()) === '' ? true : undefined));
  await clickEntry(item, fr ? 'Afficher / masquer' : 'Show / hide');
  await waitFor('the window shown again', async () => ((await visibleWindows()) !== '' ? true : undefined));

  // Quit from the menu: the program ends within 2 s and says nothing.
  await session!.execute(FORGET_CHOICE);
  const before = session!.output();
  await clickEntry(item, fr ? 'Quitter Velto' : 'Quit Velto');
  await waitFor('the program to end', async () => (programProcesses().includes(program) ? undefined : true), 2_000);
  expect(session!.output().slice(before.length)).toBe('');
});

it('with the switch off, closing the window ends the program within 2 s', async () => {
  await startPanel();
  await startSignedIn(false);
  const [program] = programProcesses();
  await closeWindow(await programWindow());
  await waitFor('the program to end', async () => (programProcesses().includes(program) ? undefined : true), 2_000);
});

it('where no panel hosts status icons: no icon, nothing on standard error, and the line on the account screen', async () => {
  expect(await nameOwned('org.kde.StatusNotifierWatcher')).toBe(false);
  await startSignedIn(true);
  await waitFor('the line', async () =>
    /n’affiche pas d’icône|shows no icon/.test(await pageText()) ? true : undefined,
  );
  expect(await pageText()).toMatch(/F3 ou « velto-desktop --toggle » ramène la fenêtre|F3 or “velto-desktop --toggle” brings the window back/);
  // Still kept running when closed, and shown again by F3, or by a second launch with --toggle.
  await closeWindow(await programWindow());
  await waitFor('the window hidden', async () => ((await visibleWindows()) === '' ? true : undefined));
  expect(programRunning()).toBe(true);
  await x11('xdotool', 'key', 'F3');
  await waitFor('the window shown by F3', async () => ((await visibleWindows()) !== '' ? true : undefined));
  await closeWindow(await programWindow());
  await waitFor('the window hidden again', async () => ((await visibleWindows()) === '' ? true : undefined));
  await new Promise((resolve) => setTimeout(resolve, 300)); // past the toggle's debounce since F3
  const second = launchProgram(['--toggle']);
  expect(await second.exited).toBe(0);
  await waitFor('the window shown', async () => ((await visibleWindows()) !== '' ? true : undefined));
  expect(session!.output()).toBe('');
});
