// The private desktop session every test runs in (scripts/with-desktop.sh): its bus starts only
// the services the session and the tests provide, never whatever the machine has installed (a
// notification daemon or a portal would otherwise answer in place of a test's stand-in).
import { afterEach, expect, it } from 'vitest';
import { execFile } from 'node:child_process';
import { rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);
const serviceDir = process.env.VELTO_DESKTOP_SERVICE_DIR ?? '';
const testName = 'gg.velto.test.Activated';
const testService = path.join(serviceDir, `${testName}.service`);

let startedPid: number | undefined;
afterEach(() => {
  rmSync(testService, { force: true });
  if (startedPid !== undefined) process.kill(startedPid);
  startedPid = undefined;
});

const busCall = async (method: string, ...args: string[]) =>
  (await run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus', '--method', `org.freedesktop.DBus.${method}`, ...args])).stdout;

const activatableNames = async () => [...(await busCall('ListActivatableNames')).matchAll(/'([^']+)'/g)].map((match) => match[1]).sort();

it('offers for activation only the bus itself and the keyring prompter of the session', async () => {
  expect(serviceDir).toBeTruthy();
  expect(await activatableNames()).toEqual(['org.freedesktop.DBus', 'org.gnome.keyring.PrivatePrompter', 'org.gnome.keyring.SystemPrompter']);
});

it('starts a service that a test puts in the session service folder', async () => {
  writeFileSync(
    testService,
    `[D-BUS Service]\nName=${testName}\nExec=/usr/bin/python3 -c "from gi.repository import Gio, GLib; Gio.bus_own_name(Gio.BusType.SESSION, '${testName}', 0, None, None, None); GLib.MainLoop().run()"\n`,
  );
  await busCall('ReloadConfig');
  expect(await activatableNames()).toContain(testName);
  // 1 is DBUS_START_REPLY_SUCCESS: the bus ran the service and it took its name.
  expect((await busCall('StartServiceByName', testName, '0')).trim()).toBe('(uint32 1,)');
  startedPid = Number(/uint32 (\d+)/.exec(await busCall('GetConnectionUnixProcessID', testName))![1]);
  expect(startedPid).toBeGreaterThan(0);
});
