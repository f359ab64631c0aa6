// What scripts/test.d/50-packages.sh built and installed for these tests, and the few helpers
// they share: the dev service's update checks, and the processes and mounts of a program file.
import { readFileSync, readdirSync, readlinkSync } from 'node:fs';
import type { DevService } from '../e2e/harness';

function required(name: string): string {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run scripts/test.d/50-packages.sh`);
  return value;
}

// Folder with the 0.2.3 packages, the throw-away install roots, and the cut 0.2.4 release.
export const packagesDir = () => required('VELTO_PACKAGES');
export const rootsDir = () => required('VELTO_PACKAGE_ROOTS');
export const releasesDir = () => required('VELTO_RELEASES');
export const appIdentifier = process.env.VELTO_APP_IDENTIFIER ?? 'gg.velto.desktop-dev';

// How often the dev service was asked for updates as each package kind.
export async function updateChecks(service: DevService): Promise<Record<string, number>> {
  const checks: Record<string, number> = {};
  for (const [key, count] of Object.entries(await service.requestCounts())) {
    const match = /^GET \/api\/desktop\/update\/linux\/x86_64\/(\w+)$/.exec(key);
    if (match) checks[match[1]] = count;
  }
  return checks;
}

// Processes whose program file lies under `folder` (a mount, an install root, a temporary copy).
export function processesUnder(folder: string): number[] {
  const found: number[] = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`).startsWith(folder + '/')) found.push(Number(entry));
    } catch {
      // gone, or not ours to read
    }
  }
  return found;
}

// Mount points under `folder`.
export function mountsUnder(folder: string): string[] {
  return readFileSync('/proc/self/mounts', 'utf8')
    .split('\n')
    .map((line) => line.split(' ')[1] ?? '')
    .filter((point) => point.startsWith(folder + '/'));
}

// Whether FUSE mounts work here; the AppImage tests take the extract-and-run path where not.
export const fuseUsable = process.env.VELTO_FUSE_USABLE === '1';
