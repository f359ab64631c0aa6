// Signed-in end-to-end tests against the dev service: one service for a test file, reset before
// each test, with an empty keyring around the file's tests; and a session token put in the
// keyring as a sign-in would.
import { spawn } from 'node:child_process';
import { afterAll, beforeAll, beforeEach, expect } from 'vitest';
import { DevService } from './harness';
import { lookup, run } from './keyring_support';

/** Starts the dev service for the file's tests; `service()` is the running one. */
export function useDevService(): () => DevService {
  let service: DevService | undefined;
  beforeAll(async () => {
    service = await DevService.start();
  });
  afterAll(async () => {
    // The next test files start from an empty keyring.
    await run('secret-tool', ['clear', ...lookup]).catch(() => undefined);
    await service?.stop();
  });
  beforeEach(async () => {
    expect((await service!.adminCall('POST', 'reset', {})).status).toBe(204);
    await run('secret-tool', ['clear', ...lookup]).catch(() => undefined);
  });
  return () => service!;
}

/** A session token from the dev service's device sign-in, in the keyring. */
export async function storeSignedInToken(service: DevService) {
  const token = await service.issueToken();
  expect(token.startsWith('vlt_')).toBe(true);
  const store = spawn('secret-tool', ['store', '--label=Velto session', ...lookup], { stdio: ['pipe', 'ignore', 'inherit'] });
  store.stdin!.end(token);
  expect(await new Promise((resolve) => store.once('exit', resolve))).toBe(0);
}
