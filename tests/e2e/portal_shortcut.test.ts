// The toggle's shortcut on Wayland through the real xdg-desktop-portal, with the stand-in desktop
// backend (tests/support/portal_backend.py) behind it, each case on a bus of its own that can
// start nothing by itself.
import { afterEach, expect, it } from 'vitest';
import { execFile } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { launch, programEnv, programPath, programWindow, repoRoot, Session, waitFor, x11, type Running } from './harness';

const run = promisify(execFile);
const backendScript = path.join(repoRoot, 'tests/support/portal_backend.py');
const backendName = 'org.freedesktop.impl.portal.desktop.veltotest';

const children: Running[] = [];
const sessions: Session[] = [];
const folders: string[] = [];

afterEach(async () => {
  for (const session of sessions.splice(0)) await session.stop();
  // The program and the portal before the compositor and the bus.
  for (const child of children.splice(0).reverse()) await child.stop();
  for (const folder of folders.splice(0)) rmSync(folder, { recursive: true, force: true });
});

function start(command: string, args: string[], env: NodeJS.ProcessEnv) {
  const child = launch(command, args, env);
  children.push(child);
  return child;
}

const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

type Mode = 'assign:F3' | 'assign:Ctrl+F3' | 'refuse:1' | 'refuse:2' | 'silent';

// A private bus with, as asked, the stand-in backend and the portal on it.
async function portalBus({ mode = 'assign:F3' as Mode, backend = true, portal = true } = {}) {
  const dir = mkdtempSync(path.join(tmpdir(), 'velto-portal-'));
  folders.push(dir);
  mkdirSync(path.join(dir, 'services'));
  mkdirSync(path.join(dir, 'portals'));
  writeFileSync(
    path.join(dir, 'bus.conf'),
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir=${dir}</listen><servicedir>${dir}/services</servicedir>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>\n`,
  );
  writeFileSync(
    path.join(dir, 'portals/veltotest.portal'),
    `[portal]\nDBusName=${backendName}\nInterfaces=org.freedesktop.impl.portal.GlobalShortcuts;\nUseIn=veltotest\n`,
  );
  const bus = start('dbus-daemon', ['--config-file', path.join(dir, 'bus.conf'), '--nofork', '--print-address=1'], process.env);
  const address = await waitFor('the private bus', async () => bus.stdout().split('\n')[0] || undefined);
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address };
  const owned = (name: string) => async () => {
    const { stdout } = await run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.NameHasOwner', name], { env });
    return stdout.includes('true') ? true : undefined;
  };
  const log = path.join(dir, 'backend.log');
  if (backend) {
    start('/usr/bin/python3', [backendScript], { ...env, VELTO_PORTAL_MODE: mode, VELTO_PORTAL_LOG: log });
    await waitFor('the stand-in backend', owned(backendName));
  }
  if (portal) {
    start('/usr/libexec/xdg-desktop-portal', [], { ...env, XDG_DESKTOP_PORTAL_DIR: path.join(dir, 'portals'), XDG_CURRENT_DESKTOP: 'veltotest' });
    await waitFor('the portal', owned('org.freedesktop.portal.Desktop'));
  }
  return {
    address,
    // The calls the backend received, by name.
    calls(call: string): Record<string, unknown>[] {
      if (!existsSync(log)) return [];
      return readFileSync(log, 'utf8')
        .split('\n')
        .filter((line) => line !== '')
        .map((line) => JSON.parse(line) as Record<string, unknown>)
        .filter((entry) => entry.call === call);
    },
    // The desktop reports `times` presses of the shortcut at once.
    async press(times = 1) {
      for (let i = 0; i < times; i++) {
        await run('gdbus', ['call', '--session', '--dest', backendName, '--object-path', '/org/freedesktop/portal/desktop', '--method', 'gg.velto.test.PortalBackend.Activate', 'toggle', String(1000 + i)], { env });
      }
    },
    async pressTwiceAtOnce() {
      await run('gdbus', ['call', '--session', '--dest', backendName, '--object-path', '/org/freedesktop/portal/desktop', '--method', 'gg.velto.test.PortalBackend.ActivateTwice', 'toggle', '2000'], { env });
    },
  };
}

// A headless weston; the environment in which the program talks Wayland to it.
async function weston(bus: { address: string }) {
  const runtime = process.env.XDG_RUNTIME_DIR!;
  const socket = `velto-portal-${process.pid}-${children.length}`;
  start('weston', ['--backend=headless-backend.so', `--socket=${socket}`, '--width=1280', '--height=800', '--use-pixman'], process.env);
  await waitFor('weston', async () => (existsSync(path.join(runtime, socket)) ? true : undefined));
  return { ...programEnv, DBUS_SESSION_BUS_ADDRESS: bus.address, GDK_BACKEND: 'wayland', WAYLAND_DISPLAY: socket, DISPLAY: undefined };
}

async function startSession(env: NodeJS.ProcessEnv) {
  const session = await Session.start({ env });
  sessions.push(session);
  return session;
}

const keyCap = (session: Session) => session.execute<string>('return document.querySelector("header kbd")?.textContent ?? ""');
const f3Everywhere = (session: Session) => session.page<boolean>('return await host.invoke("f3_everywhere")');
const visible = (session: Session) => session.page<boolean>('return await host.invoke("plugin:window|is_visible")');

// GDK complains about the missing seat and devices under headless weston, which has neither a
// keyboard nor a pointer; nothing else may be written.
const withoutSeatNoise = (text: string) =>
  text
    .split('\n')
    .filter((line) => line.trim() !== '' && !/^\(.*\): Gdk-CRITICAL \*\*: .*: gdk_(seat|device)_\w+: assertion/.test(line))
    .join('\n');

it('under weston binds toggle with F3 preferred; the key cap shows the trigger the desktop assigned', async () => {
  for (const assigned of ['F3', 'Ctrl+F3'] as const) {
    const bus = await portalBus({ mode: `assign:${assigned}` });
    const env = await weston(bus);
    const session = await startSession(env);
    await waitFor('the shortcut bound', async () => ((await f3Everywhere(session)) ? true : undefined));
    await waitFor(`the key cap reading ${assigned}`, async () => ((await keyCap(session)) === assigned ? true : undefined));
    const binds = bus.calls('BindShortcuts');
    expect(binds).toHaveLength(1);
    expect(binds[0].shortcuts).toEqual([['toggle', { description: 'Afficher ou masquer Velto', preferred_trigger: 'F3' }]]);
    expect(bus.calls('CreateSession')).toHaveLength(1);
    expect(withoutSeatNoise(session.output())).toBe('');
    // A second launch hands over to the first and never opens a session of its own.
    const second = start(programPath, ['--toggle'], env);
    expect(await second.exited).toBe(0);
    expect(withoutSeatNoise(second.stderr())).toBe('');
    expect(bus.calls('CreateSession')).toHaveLength(1);
    // Closed on the way out.
    await session.page('await host.invoke("plugin:window|close")').catch(() => undefined);
    await waitFor('the session closed', async () => (bus.calls('Session.Close').length > 0 ? true : undefined));
    await sessions.splice(0)[0].stop();
  }
});

it('under weston, without a shortcut from the portal, runs as before and says nothing', async () => {
  const cases = [
    { what: 'cancelled', options: { mode: 'refuse:1' as Mode } },
    { what: 'refused', options: { mode: 'refuse:2' as Mode } },
    { what: 'no backend', options: { backend: false } },
    { what: 'no portal', options: { portal: false, backend: false } },
    { what: 'a portal that never answers', options: { mode: 'silent' as Mode } },
  ];
  for (const { what, options } of cases) {
    const bus = await portalBus(options);
    const session = await startSession(await weston(bus));
    // Answered once the attempt has ended: at the latest when the program gives up, after 10 s.
    expect(await session.page('return await host.invoke("f3_trigger")'), what).toBe(null);
    expect(await f3Everywhere(session), what).toBe(false);
    expect(await keyCap(session), what).toBe('F3');
    expect(await visible(session), what).toBe(true);
    // The driver passes on what the program writes to standard error.
    expect(withoutSeatNoise(session.output()), what).toBe('');
    await sessions.splice(0)[0].stop();
  }
}, 120_000);

// Headless weston has no seat, so no window there ever holds the focus and a toggle always
// brings the window forward (hidden and shown again). Whether the portal's toggle hides a
// focused window is watched on the test's X display, with the session taken for Wayland.
async function mapState(id: string): Promise<string> {
  return /Map State: (\w+)/.exec(await x11('xwininfo', '-id', id))?.[1] ?? '';
}
const until = (what: string, check: () => Promise<boolean>) =>
  waitFor(what, async () => ((await check()) ? true : undefined), 10_000);

it('each activation runs the debounced toggle: hides, shows again after 250 ms, two at once count once', async () => {
  const bus = await portalBus();
  const session = await startSession({ ...programEnv, DBUS_SESSION_BUS_ADDRESS: bus.address, XDG_SESSION_TYPE: 'wayland' });
  const id = await programWindow();
  await until('the window presented', async () => (await mapState(id)) === 'IsViewable');
  await waitFor('the shortcut bound', async () => ((await f3Everywhere(session)) ? true : undefined));

  await bus.press();
  await until('the activation to hide the window', async () => (await mapState(id)) !== 'IsViewable');
  await pause(300);
  await bus.press();
  await until('the next activation to show it again', async () => (await mapState(id)) === 'IsViewable');
  await pause(300);
  await bus.pressTwiceAtOnce();
  await until('the pair to hide the window', async () => (await mapState(id)) !== 'IsViewable');
  await pause(400); // had the second of the pair counted, the window would be back by now
  expect(await mapState(id)).not.toBe('IsViewable');
});

it('on X11 never calls the portal: F3 is the display grab', async () => {
  const bus = await portalBus();
  const monitor = start('dbus-monitor', ['--address', bus.address, "destination='org.freedesktop.portal.Desktop'"], process.env);
  await waitFor('the monitor', async () => (monitor.stdout() !== '' ? true : undefined)); // it reports its own name first
  const session = await startSession({ ...programEnv, DBUS_SESSION_BUS_ADDRESS: bus.address });
  expect(await f3Everywhere(session)).toBe(true);
  expect(await session.page('return await host.invoke("f3_trigger")')).toBe('F3');
  expect(await keyCap(session)).toBe('F3');
  await pause(1000);
  expect(monitor.stdout()).not.toMatch(/method call .*member=(Get|CreateSession)/);
  expect(bus.calls('CreateSession')).toEqual([]);
});
