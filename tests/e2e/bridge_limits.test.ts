// The page bridge at its edges, in the real program: an error text that is not UTF-8 (here a
// program path from the environment) still rejects the page's promise, with a readable text, and
// a message over the 32 MiB cap is refused by the bridge script before it is posted.
import { afterAll, beforeAll, expect, it } from 'vitest';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { Session, programEnv, programPath, programRunning, waitFor } from './harness';

let session: Session;
let work: string;

beforeAll(async () => {
  work = mkdtempSync(path.join(tmpdir(), 'velto-bridge-'));
  // The environment cannot carry a byte that is not UTF-8 from here: a wrapper sets it.
  const wrapper = path.join(work, 'velto-desktop');
  writeFileSync(
    wrapper,
    `#!/bin/sh\nAPPIMAGE="$(printf '%s/nowhere\\377/Velto.AppImage' '${work}')" exec '${programPath}' "$@"\n`,
    { mode: 0o755 },
  );
  session = await Session.start({ program: wrapper, env: { ...programEnv, XDG_CONFIG_HOME: path.join(work, 'config') } });
});

afterAll(async () => {
  await session?.stop();
  await waitFor('the program to end', async () => (programRunning() ? undefined : true));
  rmSync(work, { recursive: true, force: true });
});

const outcome = (command: string, args: string) =>
  session.page<{ resolved?: unknown; name?: string; message?: string }>(
    `try { return { resolved: await host.invoke(${JSON.stringify(command)}, ${args}) ?? null }; }
     catch (e) { return { name: e.name, message: e.message }; }`,
  );

it('rejects with valid UTF-8 when the host error text is not', async () => {
  const enabled = await outcome('plugin:autostart|enable', '{}');
  expect(enabled).toEqual({
    name: 'Error',
    message: `Velto cannot start with the session from ${work}/nowhere\uFFFD/Velto.AppImage: its path is not UTF-8`,
  });
  // The bridge goes on answering.
  expect(await outcome('plugin:app|version', '{}')).toEqual({ resolved: '0.2.3' });
});

it('refuses a message over 32 MiB before posting it, counted in UTF-8 bytes', async () => {
  const refused = { name: 'RangeError', message: 'invalid call: the message exceeds 32 MiB' };
  expect(await outcome('plugin:app|version', `{ big: 'a'.repeat(32 * 2 ** 20) }`)).toEqual(refused);
  // 17 Mi characters of two bytes each: under the cap in characters, over it in bytes.
  expect(await outcome('plugin:app|version', `{ big: 'é'.repeat(17 * 2 ** 20) }`)).toEqual(refused);
  expect(await outcome('plugin:app|version', `{ big: 'a'.repeat(31 * 2 ** 20) }`)).toEqual({ resolved: '0.2.3' });
});
