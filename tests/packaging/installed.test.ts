// The packaged program as a user gets it: installed from the .deb and the .rpm into throw-away
// roots, and the AppImage started from a folder of its own. Each knows how it was shipped, asks
// for updates as that kind, and names its window after the application identifier, which is what
// its desktop entry's StartupWMClass matches.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { execFile } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { DevService, Session, programEnv, programWindow, repoRoot, waitFor, x11 } from '../e2e/harness';
import {
  appIdentifier,
  fuseUsable,
  mountsUnder,
  packagesDir,
  processesUnder,
  rootsDir,
  updateChecks,
} from './packages';

const run = promisify(execFile);
const driverEnv: Record<string, string | undefined> = programEnv;
const api = 'http://127.0.0.1:3000/api/desktop';
let service: DevService | undefined;

beforeAll(async () => {
  service = await DevService.start();
});
afterAll(async () => {
  await service?.stop();
});
afterEach(async () => {
  await fetch('http://127.0.0.1:3000/__admin/reset', { method: 'POST', body: '{}', headers: { 'content-type': 'application/json' } });
});

// A session token from the dev service's device sign-in, approved through its admin API.
async function issueToken(): Promise<string> {
  const login = (await (await fetch(`${api}/login`, { method: 'POST' })).json()) as { device_code: string };
  await fetch('http://127.0.0.1:3000/__admin/approve', { method: 'POST', body: '{}', headers: { 'content-type': 'application/json' } });
  const answer = (await (
    await fetch(`${api}/token`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ device_code: login.device_code }) })
  ).json()) as { access_token: string };
  return answer.access_token;
}

const bodyText = 'return document.body.textContent';
// No animation with an end is still running (the entrance animations); endless ones may go on.
const settled = `return document.getAnimations().every((a) => a.playState !== 'running' || a.effect.getComputedTiming().endTime === Infinity)`;
// The window as it shows on the screen (the root window, cut to the window's place).
async function screenshot(window: string, name: string) {
  const folder = path.join(repoRoot, 'test-artifacts/screenshots');
  mkdirSync(folder, { recursive: true });
  const info = await x11('xwininfo', '-id', window);
  const [x, y, width, height] = [/Absolute upper-left X:\s+(-?\d+)/, /Absolute upper-left Y:\s+(-?\d+)/, /Width:\s+(\d+)/, /Height:\s+(\d+)/].map(
    (pattern) => Number(pattern.exec(info)![1]),
  );
  const file = path.join(folder, name);
  // Taken once the window shows more than one colour (WebKit has painted into it).
  await waitFor(`a painted ${name}`, async () => {
    await run('import', ['-window', 'root', '-crop', `${width}x${height}+${x}+${y}`, '+repage', file]);
    const { stdout } = await run('convert', [file, '-format', '%k', 'info:']);
    return Number(stdout) > 16 ? true : undefined;
  });
}

// Starts the program file, checks what every package must show, and stops it again.
async function checkPackagedProgram(program: string, kind: string, also?: (session: Session, window: string) => Promise<void>) {
  const session = await Session.start({ program });
  try {
    expect(await session.page('return host.invoke("plugin:app|bundle_type")')).toBe(kind);
    const checks = await waitFor('the update check', async () => {
      const counted = await updateChecks(service!);
      return counted[kind] ? counted : undefined;
    });
    expect(Object.keys(checks)).toEqual([kind]);
    const window = await programWindow();
    expect(await x11('xprop', '-id', window, 'WM_CLASS')).toContain(`"${appIdentifier}"`);
    await also?.(session, window);
  } finally {
    await session.stop();
  }
}

describe.each([
  ['deb', 'the .deb'],
  ['rpm', 'the .rpm'],
])('installed from %s', (kind, what) => {
  it(`runs from ${what}'s files, says "${kind}" and asks for updates as ${kind}`, async () => {
    const root = path.join(rootsDir(), kind);
    await checkPackagedProgram(path.join(root, 'usr/bin/velto-desktop'), kind, async (session, window) => {
      if (kind !== 'deb') return;
      // The metainfo's screenshots: the sign-in screen, then the servers screen once signed in.
      await waitFor('the sign-in screen', async () => ((await session.execute<string>(bodyText)).match(/Se connecter avec Discord|Sign in with Discord/) ? true : undefined));
      await screenshot(window, 'sign-in.png');
      await session.page('return host.invoke("token_set", { token: args[0] })', [await issueToken()]);
      await session.execute('location.reload(); return true');
      await waitFor('the server cards', async () => (await session.execute<boolean>('return document.querySelector("nav [aria-current]") !== null && document.querySelector("[data-toy-card]") !== null')) || undefined);
      await waitFor('the entrance animations', async () => (await session.execute<boolean>(settled)) || undefined);
      await screenshot(window, 'servers.png');
      await session.page('return host.invoke("token_clear")');
    });
    await waitFor('the program to end', async () => (processesUnder(root).length === 0 ? true : undefined));
  });
});

describe('the AppImage', () => {
  let work: string;
  beforeAll(() => {
    work = mkdtempSync(path.join(tmpdir(), 'velto-appimage-e2e-'));
    mkdirSync(path.join(work, 'tmp'));
    driverEnv.TMPDIR = path.join(work, 'tmp');
    if (!fuseUsable) driverEnv.APPIMAGE_EXTRACT_AND_RUN = '1';
  });
  afterAll(() => {
    delete driverEnv.TMPDIR;
    delete driverEnv.APPIMAGE_EXTRACT_AND_RUN;
    rmSync(work, { recursive: true, force: true });
  });

  it('runs from its image, says "appimage", asks for updates as appimage and leaves nothing behind', async () => {
    const image = path.join(work, 'Velto.AppImage');
    const built = readdirSync(packagesDir()).find((name) => name.endsWith('.AppImage'));
    copyFileSync(path.join(packagesDir(), built!), image);
    const tmp = path.join(work, 'tmp');
    console.log(fuseUsable ? 'FUSE is usable here: the AppImage runs mounted' : 'FUSE is not usable here: the AppImage runs extracted (APPIMAGE_EXTRACT_AND_RUN=1)');
    await checkPackagedProgram(image, 'appimage', async () => {
      const running = processesUnder(tmp);
      expect(running.length).toBeGreaterThan(0);
      if (fuseUsable) expect(mountsUnder(tmp)).toHaveLength(1);
    });
    await waitFor('the program to end and its image to go', async () =>
      processesUnder(tmp).length === 0 && mountsUnder(tmp).length === 0 && readdirSync(tmp).length === 0 ? true : undefined,
    );
  });
});
