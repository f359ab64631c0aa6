// Closing the window ends the program at once and quietly, whatever is still under way: a
// second launch being answered, an update download that the server keeps waiting.
// (A keyring call waiting for its prompt: keyring_prompt.test.ts.)
import { afterAll, beforeAll, expect, it } from 'vitest';
import { execFile } from 'node:child_process';
import { createServer, type Server, type ServerResponse } from 'node:http';
import { chmodSync, copyFileSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { Session, closeWindow, launchProgram, programEnv, programProcesses, programRunning, programWindow, repoRoot, waitFor } from './harness';

const run = promisify(execFile);
// What WebKitWebDriver, and through it the program, starts with.
const driverEnv: Record<string, string | undefined> = programEnv;

let work: string;
let server: Server;
let manifest: object;
const stalled: ServerResponse[] = [];

beforeAll(async () => {
  work = mkdtempSync(path.join(tmpdir(), 'velto-shutdown-e2e-'));
  // A signed release whose download never ends: the server sends its first bytes and waits.
  const release = path.join(work, 'Velto.AppImage');
  copyFileSync('/bin/true', release);
  await run('minisign', ['-S', '-s', path.join(repoRoot, 'tests/fixtures/release-test.key'), '-m', release,
    '-t', 'timestamp:0\tfile:Velto.AppImage\tversion:0.2.4']);
  manifest = {
    version: '0.2.4',
    pub_date: '2026-01-01T00:00:00Z',
    url: 'http://localhost:3000/stalled/Velto.AppImage',
    signature: readFileSync(`${release}.minisig`).toString('base64'),
  };
  const appImage = path.join(work, 'running.AppImage');
  copyFileSync('/bin/false', appImage);
  chmodSync(appImage, 0o755);
  driverEnv.APPIMAGE = appImage;
  driverEnv.TMPDIR = work;

  server = createServer((request, response) => {
    if (request.url?.startsWith('/api/desktop/update/')) {
      response.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(manifest));
    } else if (request.url === '/stalled/Velto.AppImage') {
      response.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': String(1 << 20) });
      response.write(Buffer.alloc(4096));
      stalled.push(response);
    } else {
      response.writeHead(404).end();
    }
  });
  await new Promise<void>((resolve) => server.listen(3000, 'localhost', resolve));
});

afterAll(async () => {
  delete driverEnv.APPIMAGE;
  delete driverEnv.TMPDIR;
  for (const response of stalled) response.destroy();
  server?.closeAllConnections();
  await new Promise((resolve) => server?.close(resolve));
  rmSync(work, { recursive: true, force: true });
});

// Closes the window as the window manager's close button does, then expects the program gone
// within 2 s, having said nothing.
async function closeAndExpectAQuietEnd(session: Session, whileClosing: () => Promise<void> = async () => undefined) {
  const before = session.output();
  const [program] = programProcesses();
  await closeWindow(await programWindow());
  await whileClosing();
  await waitFor('the program to end', async () => (programProcesses().includes(program) ? undefined : true), 2_000);
  expect(session.output().slice(before.length)).toBe('');
}

it('ends within 2 s of the window closing while an update download waits for the server', async () => {
  const session = await Session.start();
  try {
    await session.page(`
      const update = await host.invoke('plugin:updater|check');
      window.__events = [];
      host.invoke('plugin:updater|download_and_install', { rid: update.rid, onEvent: host.channel((e) => window.__events.push(e.event)) })
        .catch(() => undefined);
    `);
    await waitFor('the download under way', async () => ((await session.execute<string[]>('return window.__events')).includes('Progress') ? true : undefined));
    expect(stalled.length).toBeGreaterThan(0);
    await closeAndExpectAQuietEnd(session);
  } finally {
    await session.stop();
  }
  // Nothing was installed: the running program file is as it was.
  expect(readFileSync(driverEnv.APPIMAGE!)).toEqual(readFileSync('/bin/false'));
});

it('ends within 2 s of the window closing while second launches are answered', async () => {
  const session = await Session.start();
  const launches: ReturnType<typeof launchProgram>[] = [];
  try {
    await closeAndExpectAQuietEnd(session, async () => {
      // Launches arriving before, during and after the window goes.
      for (let i = 0; i < 6; i += 1) {
        launches.push(launchProgram(['--toggle']));
        await new Promise((resolve) => setTimeout(resolve, 40));
      }
    });
  } finally {
    await session.stop();
  }
  // Each later copy either handed over to the ending one or, once it was gone, ran on its own
  // (and is ended here): none failed or said a word.
  for (const launch of launches) {
    await launch.stop();
    expect(launch.stderr()).toBe('');
  }
  await waitFor('every copy to end', async () => (programRunning() ? undefined : true));
});
