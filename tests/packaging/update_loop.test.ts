// The whole update loop on a real AppImage: the 0.2.3 AppImage, started from a folder of its
// own, finds the signed 0.2.4 release that `make release` cut into the dev service's release
// folder, replaces its own file when the user says so, restarts into it, and the new copy is
// 0.2.4 and asks for updates as an AppImage again.
import { afterAll, beforeAll, expect, it } from 'vitest';
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { DevService, Session, programEnv, waitFor } from '../e2e/harness';
import { fuseUsable, mountsUnder, packagesDir, processesUnder, releasesDir, updateChecks } from './packages';

const driverEnv: Record<string, string | undefined> = programEnv;
let service: DevService | undefined;
let work: string;
let tmp: string;
let appImage: string;

beforeAll(async () => {
  work = mkdtempSync(path.join(tmpdir(), 'velto-update-loop-'));
  tmp = path.join(work, 'tmp');
  mkdirSync(tmp);
  mkdirSync(path.join(work, 'apps'));
  appImage = path.join(work, 'apps', 'Velto.AppImage');
  copyFileSync(path.join(packagesDir(), 'Velto-0.2.3-x86_64.AppImage'), appImage);
  chmodSync(appImage, 0o755);
  driverEnv.TMPDIR = tmp;
  if (!fuseUsable) driverEnv.APPIMAGE_EXTRACT_AND_RUN = '1';
  service = await DevService.start(['--releases', releasesDir()]);
});

afterAll(async () => {
  stopCopies();
  await waitFor('every copy to end', async () => (processesUnder(work).length === 0 ? true : undefined)).catch(() => undefined);
  delete driverEnv.TMPDIR;
  delete driverEnv.APPIMAGE_EXTRACT_AND_RUN;
  await service?.stop();
  rmSync(work, { recursive: true, force: true });
});

// Ends the copies that run from this test's files (the restarted one is no child of ours).
function stopCopies() {
  for (const pid of processesUnder(work)) {
    try {
      process.kill(pid, 'SIGTERM');
    } catch {
      // already gone
    }
  }
}

const findButton = `[...document.querySelectorAll('button')].find((b) => /^\\s*(Mettre à jour|Update)\\s*$/.test(b.textContent))`;

it('installs the signed 0.2.4 AppImage over its own file and restarts into it', async () => {
  const release = readFileSync(path.join(releasesDir(), 'Velto-0.2.4-x86_64.AppImage'));
  const session = await Session.start({ program: appImage });
  try {
    expect(await session.page('return host.invoke("plugin:app|version")')).toBe('0.2.3');
    await waitFor('the update banner', async () => (await session.execute<boolean>(`return ${findButton} !== undefined`)) || undefined);
    expect(await session.execute<string>('return document.body.textContent')).toMatch(/Version 0\.2\.4 (disponible|is out)/);
    const checksBefore = (await updateChecks(service!)).appimage;
    expect(checksBefore).toBeGreaterThan(0);

    await session.execute(`${findButton}.click(); return true`);
    await waitFor('the new AppImage in place', async () => (readFileSync(appImage).equals(release) ? true : undefined), 60_000);
    expect(statSync(appImage).mode & 0o777).toBe(0o755);
    // The restarted copy is the new file: it asks for updates again, as an AppImage.
    await waitFor('the restarted copy to ask for updates', async () => ((await updateChecks(service!)).appimage > checksBefore ? true : undefined), 60_000);
    expect(Object.keys(await updateChecks(service!))).toEqual(['appimage']);
  } finally {
    await session.stop().catch(() => undefined);
  }
  stopCopies();
  await waitFor('the copies to end and unmount', async () =>
    processesUnder(work).length === 0 && mountsUnder(tmp).length === 0 ? true : undefined,
  );

  // Started again, the program file is 0.2.4, still an AppImage, and sees no newer release.
  const again = await Session.start({ program: appImage });
  try {
    expect(await again.page('return host.invoke("plugin:app|version")')).toBe('0.2.4');
    expect(await again.page('return host.invoke("plugin:app|bundle_type")')).toBe('appimage');
  } finally {
    await again.stop();
  }
  await waitFor('the last copy to end', async () => (processesUnder(work).length === 0 && mountsUnder(tmp).length === 0 ? true : undefined));
  expect(readdirSync(tmp).filter((name) => name.startsWith('.mount_') || name.startsWith('appimage_extracted_'))).toEqual([]);
});
