// The toggle's shortcut on KDE Plasma, against the real components: xdg-desktop-portal with KDE's
// backend (xdg-desktop-portal-kde) and kglobalaccel, on a bus of their own that can start nothing
// by itself. The portal gives KDE the program's app id only when the program runs in a systemd
// app scope (app-<id>-….scope under the user manager's tree); the test makes one as root. What
// KDE would open (System Settings' shortcut page, through xdg-open) lands in a log instead.
import { afterAll, afterEach, beforeAll, expect, it } from 'vitest';
import { execFile } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { appIdentifier, launch, programEnv, programPath, programWindow, Session, waitFor, x11, type Running } from './harness';

const run = promisify(execFile);
const children: Running[] = [];
let session: Session | undefined;
let dir = '';
let busEnv: NodeJS.ProcessEnv = {};
let wrapper = '';
const scopes: string[] = [];

const busCall = async (dest: string, objectPath: string, method: string, ...args: string[]) =>
  (await run('gdbus', ['call', '--session', '--dest', dest, '--object-path', objectPath, '--method', method, ...args], { env: busEnv })).stdout;
const owned = (name: string) => async () =>
  (await busCall('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', name)).includes('true') || undefined;

function start(command: string, args: string[], env: NodeJS.ProcessEnv = busEnv) {
  const child = launch(command, args, env);
  children.push(child);
  return child;
}

// The systemd app scope the program starts in, in each hierarchy that tracks processes here.
function makeAppScope(): string[] {
  const uid = process.getuid!();
  const unit = `user.slice/user-${uid}.slice/user@${uid}.service/app.slice/app-${appIdentifier}-e2e${process.pid}.scope`;
  const made: string[] = [];
  for (const hierarchy of ['/sys/fs/cgroup/systemd', '/sys/fs/cgroup/unified', '/sys/fs/cgroup']) {
    if (!existsSync(path.join(hierarchy, 'cgroup.procs'))) continue;
    const folder = path.join(hierarchy, unit);
    mkdirSync(folder, { recursive: true });
    made.push(folder);
  }
  return made;
}

beforeAll(async () => {
  dir = mkdtempSync(path.join(tmpdir(), 'velto-kde-'));
  mkdirSync(path.join(dir, 'services'));
  mkdirSync(path.join(dir, 'portals'));
  mkdirSync(path.join(dir, 'bin'));
  writeFileSync(
    path.join(dir, 'bus.conf'),
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir=${dir}</listen><servicedir>${dir}/services</servicedir>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>\n`,
  );
  copyFileSync('/usr/share/xdg-desktop-portal/portals/kde.portal', path.join(dir, 'portals/kde.portal'));
  for (const opener of ['xdg-open', 'kde-open', 'kde-open5', 'kioclient5', 'systemsettings']) {
    writeFileSync(path.join(dir, 'bin', opener), `#!/bin/sh\necho "${opener} $*" >> "${dir}/opened.log"\n`, { mode: 0o755 });
  }
  const bus = launch('dbus-daemon', ['--config-file', path.join(dir, 'bus.conf'), '--nofork', '--print-address=1'], process.env);
  children.push(bus);
  const address = await waitFor('the private bus', async () => bus.stdout().split('\n')[0] || undefined);
  busEnv = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address, XDG_CURRENT_DESKTOP: 'KDE', PATH: `${dir}/bin:${process.env.PATH}` };

  start('kglobalaccel5', []);
  await waitFor('kglobalaccel', owned('org.kde.kglobalaccel'));
  start('/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde', []);
  await waitFor("KDE's portal backend", owned('org.freedesktop.impl.portal.desktop.kde'));
  start('/usr/libexec/xdg-desktop-portal', [], { ...busEnv, XDG_DESKTOP_PORTAL_DIR: path.join(dir, 'portals') });
  await waitFor('the portal', owned('org.freedesktop.portal.Desktop'));

  scopes.push(...makeAppScope());
  expect(scopes.length).toBeGreaterThan(0);
  wrapper = path.join(dir, 'in-app-scope');
  const joins = scopes.map((scope) => `echo $$ > '${scope}/cgroup.procs'`).join(' && ');
  writeFileSync(wrapper, `#!/bin/sh\n${joins} && exec '${programPath}' "$@"\n`, { mode: 0o755 });
}, 60_000);

afterEach(async () => {
  await session?.stop();
  session = undefined;
});

afterAll(async () => {
  for (const child of children.splice(0).reverse()) await child.stop();
  // The scopes are empty once the program has ended; the folders above them may hold others.
  for (const scope of scopes) {
    for (let folder = scope; folder.includes('/user.slice'); folder = path.dirname(folder)) {
      try {
        rmdirSync(folder);
      } catch {
        break;
      }
    }
  }
  rmSync(dir, { recursive: true, force: true });
});

// The program in its app scope, in a session taken for Wayland (the portal's road), shown on the
// test's X display where its window's state can be watched.
async function startInAppScope() {
  session = await Session.start({ program: wrapper, env: { ...programEnv, ...busEnv, XDG_SESSION_TYPE: 'wayland' } });
  return session;
}

const f3Trigger = (s: Session) => s.page<string | null>('return await host.invoke("f3_trigger")');
const keyCap = (s: Session) => s.execute<{ text: string; title: string }>('const k = document.querySelector("header kbd"); return { text: k?.textContent ?? "", title: k?.title ?? "" }');

// kglobalaccel's components of this program (KDE names them after the app id and the session).
async function ourComponents(): Promise<string[]> {
  const listed = await busCall('org.kde.kglobalaccel', '/kglobalaccel', 'org.kde.KGlobalAccel.allComponents');
  const prefix = `/component/${appIdentifier.replace(/[^A-Za-z0-9]/g, '_')}`;
  return [...listed.matchAll(/'([^']+)'/g)].map((match) => match[1]).filter((component) => component.startsWith(prefix));
}

// The key bound to "toggle" in kglobalaccel's own record, per component of this program.
// kglobalaccel writes its file a moment after it binds: wait until it holds one of our components.
async function recordedKeysOnceWritten(): Promise<Record<string, string>> {
  return waitFor('kglobalaccel to write its shortcuts', async () => {
    const keys = recordedKeys();
    return Object.keys(keys).length ? keys : undefined;
  });
}

function recordedKeys(): Record<string, string> {
  const file = path.join(process.env.XDG_CONFIG_HOME!, 'kglobalshortcutsrc');
  const keys: Record<string, string> = {};
  let group = '';
  for (const line of existsSync(file) ? readFileSync(file, 'utf8').split('\n') : []) {
    const header = /^\[(.*)\]$/.exec(line);
    if (header) group = header[1];
    else if (group.startsWith(appIdentifier) && line.startsWith('toggle=')) keys[group] = line.slice('toggle='.length).split(',')[0];
  }
  return keys;
}

// A press of the shortcut as kglobalaccel delivers it.
const pressToggle = (component: string) => busCall('org.kde.kglobalaccel', component, 'org.kde.kglobalaccel.Component.invokeShortcut', 'toggle');

async function mapState(id: string): Promise<string> {
  return /Map State: (\w+)/.exec(await x11('xwininfo', '-id', id))?.[1] ?? '';
}
const until = (what: string, check: () => Promise<boolean>) => waitFor(what, async () => ((await check()) ? true : undefined), 10_000);
const pastTheDebounce = () => new Promise((resolve) => setTimeout(resolve, 300));
const systemSettingsOpened = () => (existsSync(path.join(dir, 'opened.log')) ? readFileSync(path.join(dir, 'opened.log'), 'utf8') : '');

// Presses the shortcut twice, past the toggle's debounce: the shown window hides, then shows.
async function expectToggleWorks(component: string) {
  const id = await programWindow();
  await until('the window shown', async () => (await mapState(id)) === 'IsViewable');
  await pressToggle(component);
  await until('the shortcut to hide the window', async () => (await mapState(id)) !== 'IsViewable');
  await pastTheDebounce();
  await pressToggle(component);
  await until('the shortcut to show it again', async () => (await mapState(id)) === 'IsViewable');
}

it('binds toggle to F3 on KDE without opening System Settings, and the key works', async () => {
  const s = await startInAppScope();
  expect(await f3Trigger(s)).toBe('F3');
  // The cap promises F3 everywhere (in the page's language).
  await waitFor('the key cap', async () => (/^F3 (affiche ou masque|shows or hides) Velto$/.test((await keyCap(s)).title) ? true : undefined));
  expect((await keyCap(s)).text).toBe('F3');
  const [component, ...others] = await ourComponents();
  expect(others).toEqual([]);
  expect(Object.values(await recordedKeysOnceWritten())).toEqual(['F3']);
  await expectToggleWorks(component);
  expect(systemSettingsOpened()).toBe('');
});

it('a second start takes up the same component, which keeps F3', async () => {
  await startInAppScope();
  await waitFor('the first start bound', async () => ((await f3Trigger(session!)) === 'F3' ? true : undefined));
  const first = await ourComponents();
  await session!.stop();
  session = undefined;

  const again = await startInAppScope();
  expect(await f3Trigger(again)).toBe('F3');
  expect(await ourComponents()).toEqual(first);
  expect(first).toHaveLength(1);
  expect(Object.values(await recordedKeysOnceWritten())).toEqual(['F3']);
  await expectToggleWorks(first[0]);
  expect(systemSettingsOpened()).toBe('');
});
