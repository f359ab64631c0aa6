// The window toggle of the real program: F3 from xdotool (X11), second launches, and F3 taken by
// another program before the start.
import { afterEach, expect, it } from 'vitest';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { launch, programEnv, programPath, programWindow, waitFor, x11, type Running } from './harness';

// Any X client that grabs F3 will do; the host tests' small program of the same build does.
const shortcutHolder = process.env.VELTO_TOGGLE_TEST_APP ?? path.join(path.dirname(programPath), 'tests/toggle_test_app');

const children: Running[] = [];

afterEach(async () => {
  for (const child of children.splice(0)) await child.stop();
});

function start(command: string, args: string[] = [], env: NodeJS.ProcessEnv = programEnv) {
  const child = launch(command, args, env);
  children.push(child);
  return child;
}

async function activeWindow(): Promise<string> {
  return (await x11('xdotool', 'getactivewindow').catch(() => '')).trim();
}
async function mapState(id: string): Promise<string> {
  return /Map State: (\w+)/.exec(await x11('xwininfo', '-id', id))?.[1] ?? '';
}
async function size(id: string): Promise<string> {
  const info = await x11('xwininfo', '-id', id);
  return `${/Width: (\d+)/.exec(info)?.[1]}x${/Height: (\d+)/.exec(info)?.[1]}`;
}
const until = (what: string, check: () => Promise<boolean>) =>
  waitFor(what, async () => ((await check()) ? true : undefined), 10_000);
const presented = (id: string) => async () => (await mapState(id)) === 'IsViewable' && (await activeWindow()) === id;
const hidden = (id: string) => async () => (await mapState(id)) !== 'IsViewable';
const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

async function startProgram() {
  const program = start(programPath);
  const id = await programWindow();
  await until('the window presented with the focus', presented(id));
  return { program, id };
}

// The window manager keeps this fixed-size window at 960x620 itself; the return to that size
// after something else resized it is tested on a resizable GTK window in the host tests.
it('F3 hides the focused window and presents it again at 960x620', async () => {
  const { program, id } = await startProgram();
  await x11('xdotool', 'key', 'F3');
  await until('F3 to hide the window', hidden(id));
  await pause(400); // past the 250 ms debounce; the key's release must not have toggled
  expect(await mapState(id)).not.toBe('IsViewable');

  await x11('xdotool', 'key', 'F3');
  await until('F3 to present the window again', presented(id));
  expect(await size(id)).toBe('960x620');
  expect(program.stderr()).toBe('');
});

it('F3 restores a minimised window and gives it the focus', async () => {
  const { id } = await startProgram();
  await x11('xdotool', 'windowminimize', '--sync', id);
  await x11('xdotool', 'key', 'F3');
  await until('the minimised window restored with the focus', presented(id));
});

it('a plain second launch brings the window forward; --Toggle is a plain launch too', async () => {
  const { id } = await startProgram();
  for (const args of [[], ['--Toggle'], ['--toggle=1']]) {
    await x11('xdotool', 'windowminimize', '--sync', id);
    const second = start(programPath, args);
    expect(await second.exited).toBe(0);
    expect(second.stderr()).toBe('');
    await until(`the window brought forward by a launch with [${args}]`, presented(id));
  }
});

it('with F3 taken by another program, says so once and still shows the window', async () => {
  const holder = start(shortcutHolder, ['--identifier=test.velto.f3-holder']);
  await waitFor('the other program to hold F3', async () => (holder.stdout().includes(' f3=1') ? true : undefined));
  const { program, id } = await startProgram();
  await pause(1500); // anything more it had to say would be written by now
  expect(program.stderr()).toBe('velto: F3 is not available everywhere: another program already holds F3\n');
  expect(await mapState(id)).toBe('IsViewable');
});

// GDK complains about the missing seat and devices under headless weston, which has neither a
// keyboard nor a pointer; nothing else may be written.
const withoutSeatNoise = (text: string) =>
  text
    .split('\n')
    .filter((line) => line.trim() !== '' && !/^\(.*\): Gdk-CRITICAL \*\*: .*: gdk_(seat|device)_\w+: assertion/.test(line))
    .join('\n');

it('in a Wayland session starts without the shortcut service and without a word about F3', async () => {
  const runtime = process.env.XDG_RUNTIME_DIR!;
  const socket = `velto-wayland-${process.pid}`;
  const compositor = start('weston', ['--backend=headless-backend.so', `--socket=${socket}`, '--width=1280', '--height=800', '--use-pixman']);
  await waitFor('weston', async () => (existsSync(path.join(runtime, socket)) ? true : undefined));
  const env = { ...programEnv, GDK_BACKEND: 'wayland', WAYLAND_DISPLAY: socket, DISPLAY: undefined };
  const program = launch(programPath, [], env);
  children.unshift(program); // ended before the compositor
  await pause(4000);
  expect(program.child.exitCode).toBe(null);
  expect(compositor.child.exitCode).toBe(null);
  expect(withoutSeatNoise(program.stderr())).toBe('');
});
