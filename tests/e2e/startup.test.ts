// A clean start writes nothing to standard error; a second copy hands over and ends with 0.
import { afterEach, expect, it } from 'vitest';
import { spawn, type ChildProcess } from 'node:child_process';
import { Session, programEnv, programPath, programRunning, programWindow, waitFor, x11 } from './harness';

let running: ChildProcess | undefined;

afterEach(async () => {
  if (running && running.exitCode === null) {
    running.kill('SIGTERM');
    await new Promise((resolve) => running!.once('exit', resolve));
  }
  running = undefined;
});

function start(args: string[] = []) {
  const child = spawn(programPath, args, { env: programEnv, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr!.on('data', (chunk) => (stderr += chunk));
  child.stdout!.on('data', () => undefined);
  const exited = new Promise<number | null>((resolve) => child.once('exit', (code) => resolve(code)));
  return { child, stderr: () => stderr, exited };
}

it('starts without a word on standard error and shows its window', async () => {
  const program = start();
  running = program.child;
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

it('fails with the start-up message and status when there is no display', async () => {
  const env = { ...programEnv, DISPLAY: '', WAYLAND_DISPLAY: undefined };
  const child = spawn(programPath, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr!.on('data', (chunk) => (stderr += chunk));
  const status = await new Promise((resolve) => child.once('exit', resolve));
  expect(status).toBe(1);
  expect(stderr).toBe('error while running Velto: cannot open the display\n');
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

