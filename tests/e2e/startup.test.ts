// A clean start writes nothing to standard error; a second copy hands over and ends with 0.
import { afterEach, expect, it } from 'vitest';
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

