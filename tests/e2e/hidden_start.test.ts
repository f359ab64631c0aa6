// A start with "--hidden" (how the session's autostart entry starts the program): everything runs,
// the page included, but the window stays hidden until F3 shows it. A second launch with
// "--hidden" is a plain second launch.
import { afterAll, afterEach, beforeAll, expect, it } from 'vitest';
import { DevService, launchProgram, programRunning, waitFor, x11 } from './harness';
import type { Running } from './harness';

let service: DevService;
let program: Running | undefined;

beforeAll(async () => {
  service = await DevService.start();
});

afterAll(async () => {
  await service.stop();
});

afterEach(async () => {
  await program?.stop();
  program = undefined;
  await waitFor('the program to end', async () => (programRunning() ? undefined : true));
});

const visibleWindow = async () => (await x11('xdotool', 'search', '--onlyvisible', '--name', '^Velto$').catch(() => '')).trim();
const updateChecks = async () => {
  const { counts } = (await (await service.adminCall('GET', 'requests')).json()) as { counts: Record<string, number> };
  return Object.entries(counts)
    .filter(([call]) => call.startsWith('GET /api/desktop/update/'))
    .reduce((sum, [, count]) => sum + count, 0);
};

it('starts hidden with the page running; F3 shows the window; a second --hidden launch brings it forward', async () => {
  await service.adminCall('DELETE', 'requests');
  program = launchProgram(['--hidden']);
  // The page's start-up update check reaches the service only once the host has finished its
  // set-up (F3 registered) and runs its event loop.
  await waitFor('the page to check for updates', async () => ((await updateChecks()) > 0 ? true : undefined));
  expect(await visibleWindow()).toBe('');

  await x11('xdotool', 'key', 'F3');
  const id = await waitFor('F3 to show the window', async () => (await visibleWindow()) || undefined);

  await new Promise((resolve) => setTimeout(resolve, 300)); // past the toggle's debounce
  await x11('xdotool', 'key', 'F3');
  await waitFor('F3 to hide it again', async () => ((await visibleWindow()) === '' ? true : undefined));

  const second = launchProgram(['--hidden']);
  expect(await second.exited).toBe(0);
  expect(await waitFor('the second launch to show the window', async () => (await visibleWindow()) || undefined)).toBe(id);
  expect(second.stderr()).toBe('');
  expect(program.stderr()).toBe('');
});
