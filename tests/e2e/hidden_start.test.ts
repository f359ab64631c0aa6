// A start with "--hidden" (how the session's autostart entry starts the program): everything runs,
// the page included, but the window stays hidden until F3 shows it. A second launch with
// "--hidden" is a plain second launch.
import { afterAll, afterEach, beforeAll, expect, it } from 'vitest';
import { spawn, type ChildProcess } from 'node:child_process';
import path from 'node:path';
import { programEnv, programPath, programRunning, repoRoot, waitFor, x11 } from './harness';

const admin = 'http://127.0.0.1:3000/__admin';
let service: ChildProcess;
let program: ChildProcess | undefined;

beforeAll(async () => {
  service = spawn('node', [path.join(repoRoot, 'tools/dev-service/server.mjs'), '--port', '3000', '--quiet'], {
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  await waitFor('the dev service', async () => ((await fetch(`${admin}/health`)).ok ? true : undefined));
});

afterAll(async () => {
  if (service.exitCode === null) {
    service.kill('SIGTERM');
    await new Promise((resolve) => service.once('exit', resolve));
  }
});

afterEach(async () => {
  if (program && program.exitCode === null) {
    program.kill('SIGTERM');
    await new Promise((resolve) => program!.once('exit', resolve));
  }
  await waitFor('the program to end', async () => (programRunning() ? undefined : true));
});

const visibleWindow = async () => (await x11('xdotool', 'search', '--onlyvisible', '--name', '^Velto$').catch(() => '')).trim();
const updateChecks = async () => {
  const { counts } = (await (await fetch(`${admin}/requests`)).json()) as { counts: Record<string, number> };
  return Object.entries(counts)
    .filter(([call]) => call.startsWith('GET /api/desktop/update/'))
    .reduce((sum, [, count]) => sum + count, 0);
};

it('starts hidden with the page running; F3 shows the window; a second --hidden launch brings it forward', async () => {
  await fetch(`${admin}/requests`, { method: 'DELETE' });
  let stderr = '';
  program = spawn(programPath, ['--hidden'], { env: programEnv, stdio: ['ignore', 'ignore', 'pipe'] });
  program.stderr!.on('data', (chunk) => (stderr += chunk));
  // The page's start-up update check reaches the service only once the host has finished its
  // set-up (F3 registered) and runs its event loop.
  await waitFor('the page to check for updates', async () => ((await updateChecks()) > 0 ? true : undefined));
  expect(await visibleWindow()).toBe('');

  await x11('xdotool', 'key', 'F3');
  const id = await waitFor('F3 to show the window', async () => (await visibleWindow()) || undefined);

  await new Promise((resolve) => setTimeout(resolve, 300)); // past the toggle's debounce
  await x11('xdotool', 'key', 'F3');
  await waitFor('F3 to hide it again', async () => ((await visibleWindow()) === '' ? true : undefined));

  const second = spawn(programPath, ['--hidden'], { env: programEnv, stdio: ['ignore', 'ignore', 'pipe'] });
  let secondErr = '';
  second.stderr!.on('data', (chunk) => (secondErr += chunk));
  expect(await new Promise((resolve) => second.once('exit', resolve))).toBe(0);
  expect(await waitFor('the second launch to show the window', async () => (await visibleWindow()) || undefined)).toBe(id);
  expect(secondErr).toBe('');
  expect(stderr).toBe('');
});
