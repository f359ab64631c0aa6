// A clean start writes nothing to standard error; a second copy hands over and ends with 0.
import { afterEach, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync, readlinkSync } from 'node:fs';
import path from 'node:path';
import { Session, launchProgram, programEnv, programRunning, programWindow, waitFor, x11, type Running } from './harness';

let running: Running | undefined;

afterEach(async () => {
  await running?.stop();
  running = undefined;
});

const start = (args: string[] = []) => launchProgram(args);

it('starts without a word on standard error and shows its window', async () => {
  const program = start();
  running = program;
  await programWindow();
  // Let the web process load the interface and settle before judging.
  await new Promise((resolve) => setTimeout(resolve, 3000));
  expect(program.stderr()).toBe('');

  const second = start(['--toggle']);
  expect(await second.exited).toBe(0);
  expect(second.stderr()).toBe('');
  await waitFor('the window to hide', async () =>
    (await x11('xdotool', 'search', '--onlyvisible', '--name', '^Velto$').catch(() => '')).trim() === '' ? true : undefined,
  );
  expect(program.child.exitCode).toBe(null);
});

// The engine's child processes of `pid`, by program name, with the LD_PRELOAD each started with.
function enginePreloads(pid: number): Map<string, string | undefined> {
  const found = new Map<string, string | undefined>();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const parent = Number(readFileSync(`/proc/${entry}/stat`, 'utf8').split(') ')[1].split(' ')[1]);
      const name = path.basename(readlinkSync(`/proc/${entry}/exe`));
      if (parent !== pid || !name.startsWith('WebKit')) continue;
      const environment = readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
      found.set(name, environment.find((line) => line.startsWith('LD_PRELOAD='))?.slice('LD_PRELOAD='.length));
    } catch {
      // gone, or not ours to read
    }
  }
  return found;
}

it("starts the engine's processes with the libraries it loads first, after what it inherited", async () => {
  // The library of flite's that binds 31,000 of its own symbols, where the engine depends on it
  // (Debian's does): the build puts it first.
  const engineLibrary = '/usr/lib/x86_64-linux-gnu/libwebkit2gtk-4.1.so.0';
  const heavy = /^\s*(libflite_cmu_time_awb\.so\.1) => (\S+)/m.exec(execFileSync('ldd', [engineLibrary], { encoding: 'utf8' }));
  const inherited = execFileSync('ldd', [engineLibrary], { encoding: 'utf8' }).match(/=> (\S*libz\.so\.1) /)![1];
  // The sanitizers' runtime of the test build wants to come first: it is told to let this be.
  const asan = `${programEnv.ASAN_OPTIONS}:verify_asan_link_order=0`;
  const program = launchProgram([], { ...programEnv, ASAN_OPTIONS: asan, LD_PRELOAD: inherited });
  running = program;
  await programWindow();
  const preloads = await waitFor('the web and network processes', async () => {
    const found = enginePreloads(program.child.pid!);
    return found.has('WebKitWebProcess') && found.has('WebKitNetworkProcess') ? found : undefined;
  });
  const expected = heavy ? `${inherited}:${heavy[2]}` : inherited;
  expect(preloads.get('WebKitWebProcess')).toBe(expected);
  expect(preloads.get('WebKitNetworkProcess')).toBe(expected);
  if (heavy) {
    const needed = execFileSync('readelf', ['-d', program.child.spawnfile], { encoding: 'utf8' })
      .split('\n')
      .filter((line) => line.includes('(NEEDED)'))
      .map((line) => /\[(.*)\]/.exec(line)![1])
      .filter((name) => !name.startsWith('libasan') && !name.startsWith('libubsan'));
    expect(needed[0]).toBe(heavy[1]);
  }
  expect(program.stderr()).toBe('');
});

it('fails with the start-up message and status when there is no display', async () => {
  const program = launchProgram([], { ...programEnv, DISPLAY: '', WAYLAND_DISPLAY: undefined });
  expect(await program.exited).toBe(1);
  expect(program.stderr()).toBe('error while running Velto: cannot open the display\n');
});

it('keeps page storage between runs and ends when its window closes', async () => {
  const first = await Session.start();
  await first.execute('localStorage.setItem("velto.e2e", "kept")');
  await first.stop();
  await waitFor('the first copy to end', async () => (programRunning() ? undefined : true));
  const second = await Session.start();
  try {
    expect(await second.execute('return localStorage.getItem("velto.e2e")')).toBe('kept');
    // Closed a moment after the script returns, so that the driver gets its answer first.
    await second.execute('setTimeout(() => window.__veltoHost.invoke("plugin:window|close"), 200)');
    await waitFor('the program to end', async () => (programRunning() ? undefined : true));
  } finally {
    await second.stop();
  }
});

