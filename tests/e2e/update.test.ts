// The update flow of the real program: the dev service offers a signed release, the interface
// shows the banner, and installing replaces the AppImage file the program runs from, then
// restarts into it. The release here is a copy of /bin/true, so the restart simply ends.
import { afterAll, beforeAll, expect, it } from 'vitest';
import { execFile } from 'node:child_process';
import { chmodSync, copyFileSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { DevService, Session, programEnv, programRunning, repoRoot, waitFor } from './harness';

const run = promisify(execFile);
// What WebKitWebDriver, and through it the program, starts with.
const driverEnv: Record<string, string | undefined> = programEnv;
const admin = 'http://127.0.0.1:3000/__admin';

let service: DevService | undefined;
let work: string;
let appImage: string;
let release: string;

beforeAll(async () => {
  work = mkdtempSync(path.join(tmpdir(), 'velto-update-e2e-'));
  const releases = path.join(work, 'releases');
  await run('mkdir', ['-p', releases]);
  release = path.join(releases, 'Velto_0.2.4_amd64.AppImage');
  copyFileSync('/bin/true', release);
  writeFileSync(path.join(releases, 'version'), '0.2.4\n');
  writeFileSync(path.join(releases, 'notes'), 'Faster start\n');
  const now = Math.floor(Date.now() / 1000);
  await run('minisign', [
    '-S', '-s', path.join(repoRoot, 'tests/fixtures/release-test.key'), '-m', release,
    '-t', `timestamp:${now}\tfile:Velto_0.2.4_amd64.AppImage\tversion:0.2.4`,
  ]);
  // The program file the running copy came from: any ELF file with its own permission bits.
  appImage = path.join(work, 'Velto.AppImage');
  copyFileSync('/bin/false', appImage);
  chmodSync(appImage, 0o750);
  driverEnv.APPIMAGE = appImage;
  // The backup of the replaced file goes to a private folder under the temporary directory.
  driverEnv.TMPDIR = work;

  service = await DevService.start(['--releases', releases]);
});

afterAll(async () => {
  delete driverEnv.APPIMAGE;
  delete driverEnv.TMPDIR;
  await service?.stop();
  rmSync(work, { recursive: true, force: true });
});

const updateButton = `return [...document.querySelectorAll('button')].find((b) => /^\\s*(Mettre à jour|Update)\\s*$/.test(b.textContent)) !== undefined`;
const clickUpdate = `const button = [...document.querySelectorAll('button')].find((b) => /^\\s*(Mettre à jour|Update)\\s*$/.test(b.textContent));
  button.click();
  return true;`;

it('shows a signed release and installs it over the AppImage file, keeping its permission bits', async () => {
  const session = await Session.start();
  try {
    await waitFor('the update banner', async () => (await session.execute<boolean | null>(updateButton)) || undefined);
    const text = await session.execute<string>('return document.body.textContent');
    expect(text).toMatch(/Version 0\.2\.4 (disponible|is out)/);
    expect(readFileSync(appImage)).toEqual(readFileSync('/bin/false'));

    await session.execute<boolean>(clickUpdate);
    // Installed, then restarted into the new file, which is /bin/true: the program ends.
    await waitFor('the new program file', async () => (readFileSync(appImage).equals(readFileSync(release)) ? true : undefined));
    expect(statSync(appImage).mode & 0o7777).toBe(0o750);
    const backups = readdirSync(work).filter((name) => name.startsWith('.velto-update-'));
    expect(backups).toHaveLength(1);
    expect(readFileSync(path.join(work, backups[0], 'current_app.AppImage'))).toEqual(readFileSync('/bin/false'));
    await waitFor('the restart into the new file', async () => (programRunning() ? undefined : true));
  } finally {
    await session.stop();
  }
});

it('with restartAfterInstall, installs and starts again from the new file by itself', async () => {
  copyFileSync('/bin/false', appImage);
  chmodSync(appImage, 0o750);
  const session = await Session.start();
  try {
    const record = await session.page<{ rid: number; version: string; installable: boolean }>(
      `return await host.invoke('plugin:updater|check');`,
    );
    expect(record.version).toBe('0.2.4');
    expect(record.installable).toBe(true);
    // The call does not come back: the program is replaced, then starts again from /bin/true.
    // It is made after this script has answered, and the answer may still be lost to the restart.
    await session
      .page<boolean>(
        `setTimeout(() => host.invoke('plugin:updater|download_and_install', { rid: args[0], onEvent: host.channel(() => {}), restartAfterInstall: true }), 50);
         return true;`,
        [record.rid],
      )
      .catch(() => false);
    await waitFor('the new program file', async () => (readFileSync(appImage).equals(readFileSync(release)) ? true : undefined));
    expect(statSync(appImage).mode & 0o7777).toBe(0o750);
    await waitFor('the restart into the new file', async () => (programRunning() ? undefined : true));
  } finally {
    await session.stop();
  }
});
