// A window left hidden gives back the toy overlay's WebGL context and buffers; shown again, the
// toys are drawn anew. A quick hide and show keeps them.
import { afterEach, expect, it } from 'vitest';
import { Session, programWindow, waitFor, x11 } from './harness';

let session: Session | undefined;
afterEach(async () => {
  await session?.stop();
  session = undefined;
});

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
// Longer than the overlay keeps its context while hidden (10 s), with room to spare.
const LEFT_HIDDEN_MS = 13_000;

it('releases the toy overlay after a while hidden by F3 and builds it again when shown', async () => {
  session = await Session.start();
  const toysOn = () => session!.execute<boolean>('return document.documentElement.dataset.toys === "on"');
  await waitFor('the toy overlay', async () => ((await toysOn()) ? true : undefined), 30_000);
  const id = await programWindow();
  const visible = async () => (await x11('xdotool', 'search', '--onlyvisible', '--name', '^Velto$').catch(() => '')).includes(id);

  // A short hide keeps the overlay.
  await x11('xdotool', 'key', 'F3');
  await waitFor('F3 to hide the window', async () => ((await visible()) ? undefined : true));
  await sleep(1000);
  expect(await toysOn()).toBe(true);
  await x11('xdotool', 'key', 'F3');
  await waitFor('F3 to show the window', async () => ((await visible()) ? true : undefined));

  await sleep(300); // past the toggle's debounce
  await x11('xdotool', 'key', 'F3');
  await waitFor('F3 to hide the window', async () => ((await visible()) ? undefined : true));
  await sleep(LEFT_HIDDEN_MS);
  expect(await session.execute<boolean>('return document.hidden')).toBe(true);
  expect(await toysOn()).toBe(false);

  await x11('xdotool', 'key', 'F3');
  await waitFor('F3 to show the window', async () => ((await visible()) ? true : undefined));
  await waitFor('the toy overlay again', async () => ((await toysOn()) ? true : undefined), 30_000);
});
