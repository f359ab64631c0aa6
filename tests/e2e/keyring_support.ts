// The test keyring (gnome-keyring on the test's bus, from scripts/with-desktop.sh) as a user
// and a keyring manager see it: lock its default collection, find its unlock prompt, answer or
// dismiss it; and a bus on which no Secret Service runs.
import { execFile, spawn } from 'node:child_process';
import type { ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { appIdentifier, waitFor, x11 } from './harness';

export const run = promisify(execFile);
export const lookup = ['service', appIdentifier, 'username', 'session', 'target', 'default'];
// The password scripts/with-desktop.sh gives the test keyring.
const keyringPassword = 'velto';
const defaultCollection = '/org/freedesktop/secrets/aliases/default';

export async function lockDefaultCollection() {
  await run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.secrets', '--object-path', '/org/freedesktop/secrets',
    '--method', 'org.freedesktop.Secret.Service.Lock', `['${defaultCollection}']`]);
}

export async function defaultCollectionLocked(): Promise<boolean> {
  const { stdout } = await run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.secrets', '--object-path', defaultCollection,
    '--method', 'org.freedesktop.DBus.Properties.Get', 'org.freedesktop.Secret.Collection', 'Locked']);
  return stdout.includes('true');
}

export async function unlockPrompt(): Promise<string | undefined> {
  const ids = (await x11('xdotool', 'search', '--onlyvisible', '--name', '^Unlock').catch(() => '')).trim();
  return ids.split('\n').filter(Boolean).at(-1);
}

// Types the password into the prompt (or, with `dismiss`, presses Escape) until it is gone and,
// for the password, the keyring is unlocked: keys typed before its entry takes them are lost, and
// a password the prompt took only in part brings the prompt back a moment later, asking again.
export async function answerPrompt(how: 'password' | 'dismiss' = 'password') {
  await waitFor('the prompt to take the answer', async () => {
    const prompt = await unlockPrompt();
    if (prompt === undefined) return how === 'dismiss' || !(await defaultCollectionLocked()) ? true : undefined;
    await x11('xdotool', 'windowactivate', '--sync', prompt).catch(() => '');
    if (how === 'dismiss') {
      await x11('xdotool', 'key', 'Escape').catch(() => '');
    } else {
      await x11('xdotool', 'key', 'ctrl+a', 'type', keyringPassword).catch(() => '');
      await x11('xdotool', 'key', 'Return').catch(() => '');
    }
    await new Promise((resolve) => setTimeout(resolve, 500));
    if ((await unlockPrompt()) !== undefined) return undefined;
    return how === 'dismiss' || !(await defaultCollectionLocked()) ? true : undefined;
  });
}

// Leaves the keyring unlocked for the next case: a prompt left behind is answered, and a locked
// collection is unlocked as a keyring manager would.
export async function unlockKeyringAgain() {
  if (await unlockPrompt()) await answerPrompt();
  if (await defaultCollectionLocked()) {
    const reading = run('secret-tool', ['lookup', ...lookup]).catch(() => undefined);
    await waitFor('the unlock prompt of a keyring manager', unlockPrompt);
    await answerPrompt();
    await reading;
  }
}

// A session bus of its own that activates nothing, so no Secret Service can ever be on it.
export class BusWithoutKeyring {
  private constructor(
    private readonly daemon: ChildProcess,
    private readonly dir: string,
    readonly address: string,
  ) {}

  static async start(): Promise<BusWithoutKeyring> {
    const dir = mkdtempSync(path.join(os.tmpdir(), 'velto-bare-bus-'));
    const config = path.join(dir, 'session.conf');
    writeFileSync(
      config,
      `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=${path.join(dir, 'bus')}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
`,
    );
    const daemon = spawn('dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
    let printed = '';
    daemon.stdout?.on('data', (chunk) => (printed += chunk));
    const address = await waitFor('the bare bus', async () => (printed.includes('\n') ? printed.trim() : undefined));
    return new BusWithoutKeyring(daemon, dir, address);
  }

  async stop() {
    this.daemon.kill('SIGTERM');
    await new Promise((resolve) => (this.daemon.exitCode !== null ? resolve(null) : this.daemon.once('exit', resolve)));
    rmSync(this.dir, { recursive: true, force: true });
  }
}
