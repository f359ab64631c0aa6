import { afterEach, describe, expect, it, vi } from 'vitest';
import { createUpdateFlow } from './flow';
import type { UpdaterHost } from './flow';
import { createUpdateStore } from './state';
import type { DownloadEvent, PendingUpdate, UpdateState } from './state';
import { deferred } from '../testing/hostStandIn';

// A release as the host's updater would hand it over: the test decides which download
// events arrive and how the download ends.
function release(version: string, events: DownloadEvent[] = [], outcome: 'ok' | 'fail' = 'ok', installable = true) {
  const update = {
    version,
    installable,
    downloads: 0,
    released: 0,
    async downloadAndInstall(onEvent: (event: DownloadEvent) => void) {
      update.downloads += 1;
      for (const event of events) onEvent(event);
      if (outcome === 'fail') throw new Error('request cancelled by the test');
    },
    async release() {
      update.released += 1;
    },
  };
  return update;
}

function setup() {
  const store = createUpdateStore();
  const seen: UpdateState[] = [];
  store.subscribe(() => seen.push(store.getState()));
  const host = {
    checkForRelease: vi.fn<UpdaterHost['checkForRelease']>(async () => null),
    restartApp: vi.fn<UpdaterHost['restartApp']>(async () => {}),
    openDownloadPage: vi.fn<UpdaterHost['openDownloadPage']>(async () => {}),
  };
  const flow = createUpdateFlow({ store, host });
  return { store, seen, host, ...flow };
}

const started = (contentLength: number | null): DownloadEvent => ({
  event: 'Started',
  data: { contentLength },
});
const chunk = (chunkLength: number): DownloadEvent => ({ event: 'Progress', data: { chunkLength } });
const finished: DownloadEvent = { event: 'Finished' };

afterEach(() => {
  vi.useRealTimers();
});

describe('installUpdate progress', () => {
  it.each([
    ['thirds of 1000 bytes', [started(1000), chunk(333), chunk(333), chunk(334), finished], [33, 67, 100]],
    ['no Content-Length', [started(null), chunk(500), chunk(500), finished], [null, null]],
    ['more bytes than announced', [started(100), chunk(80), chunk(80)], [80, 100]],
  ])('%s', async (_name, events, percents) => {
    const { store, seen, host, checkForUpdate, installUpdate } = setup();
    host.checkForRelease.mockResolvedValue(release('0.3.0', events));
    await checkForUpdate(false);
    seen.length = 0;

    await installUpdate();

    expect(seen).toEqual([
      { step: 'installing', version: '0.3.0', percent: null },
      ...percents.map((percent) => ({ step: 'installing', version: '0.3.0', percent })),
    ]);
    expect(host.restartApp).toHaveBeenCalledTimes(1);
    expect(store.getState().step).toBe('installing');
  });

  it('a failed download shows "failed" and a retry downloads the same release again', async () => {
    const { store, host, checkForUpdate, installUpdate } = setup();
    const update = release('0.3.0', [started(10), chunk(10)], 'fail');
    host.checkForRelease.mockResolvedValue(update);
    await checkForUpdate(false);

    await installUpdate();
    expect(store.getState()).toEqual({ step: 'failed', version: '0.3.0' });
    expect(host.restartApp).not.toHaveBeenCalled();

    await installUpdate();
    expect(update.downloads).toBe(2);
    expect(store.getState()).toEqual({ step: 'failed', version: '0.3.0' });
  });

  it('a restart that fails after the install worked says so, never "failed", and offers no second install', async () => {
    const { store, host, checkForUpdate, installUpdate } = setup();
    const update = release('0.3.0');
    host.checkForRelease.mockResolvedValue(update);
    host.restartApp.mockRejectedValue(new Error('cannot restart /usr/bin/velto-desktop: No such file or directory'));
    await checkForUpdate(false);
    await installUpdate();
    expect(store.getState()).toEqual({ step: 'restartFailed', version: '0.3.0' });

    // The release is installed: neither a retry nor the next check brings the install back.
    await installUpdate();
    await checkForUpdate(false);
    await checkForUpdate(true);
    expect(update.downloads).toBe(1);
    expect(store.getState()).toEqual({ step: 'restartFailed', version: '0.3.0' });
  });

  it('does nothing unless a release is ready or failed', async () => {
    const { store, seen, installUpdate } = setup();
    for (const state of [{ step: 'idle' }, { step: 'uptodate' }, { step: 'unreachable' }] as const) {
      store.setState(state);
      seen.length = 0;
      await installUpdate();
      expect(seen).toEqual([]);
    }
  });

  it('fails without a pending update object', async () => {
    const { store, installUpdate } = setup();
    store.setState({ step: 'ready', version: '0.3.0' });
    await installUpdate();
    expect(store.getState()).toEqual({ step: 'failed', version: '0.3.0' });
  });
});

describe('checkForUpdate', () => {
  const nothing = async (): Promise<PendingUpdate | null> => null;
  const offline = async (): Promise<PendingUpdate | null> => {
    throw new Error('offline');
  };
  it.each([
    ['manual, nothing new', true, nothing, { step: 'uptodate' }],
    ['manual, failure', true, offline, { step: 'unreachable' }],
    ['automatic, nothing new', false, nothing, { step: 'idle' }],
    ['automatic, failure', false, offline, { step: 'idle' }],
  ] as const)('%s', async (_name, manual, answer, final) => {
    const { store, seen, host, checkForUpdate } = setup();
    host.checkForRelease.mockImplementation(answer);
    await checkForUpdate(manual);
    expect(store.getState()).toEqual(final);
    // Only a check the user asked for shows "checking".
    expect(seen.some((state) => state.step === 'checking')).toBe(manual);
  });

  it('an automatic check that finds a release turns "uptodate" into "ready"', async () => {
    const { store, host, checkForUpdate } = setup();
    await checkForUpdate(true);
    expect(store.getState()).toEqual({ step: 'uptodate' });
    await checkForUpdate(false);
    expect(store.getState()).toEqual({ step: 'uptodate' });

    host.checkForRelease.mockResolvedValue(release('0.3.0'));
    await checkForUpdate(false);
    expect(store.getState()).toEqual({ step: 'ready', version: '0.3.0' });
  });

  it('is ignored while a manual check runs', async () => {
    const { store, host, checkForUpdate } = setup();
    const answer = deferred<PendingUpdate | null>();
    host.checkForRelease.mockReturnValue(answer.promise);
    const first = checkForUpdate(true);
    expect(store.getState()).toEqual({ step: 'checking' });

    await checkForUpdate(false);
    await checkForUpdate(true);
    expect(host.checkForRelease).toHaveBeenCalledTimes(1);

    answer.resolve(null);
    await first;
    expect(store.getState()).toEqual({ step: 'uptodate' });
  });

  it('is ignored while an installation runs', async () => {
    const { store, host, checkForUpdate, installUpdate } = setup();
    host.checkForRelease.mockResolvedValue(release('0.3.0'));
    await checkForUpdate(false);
    const restart = deferred<void>();
    host.restartApp.mockReturnValue(restart.promise);
    void installUpdate();
    await vi.waitFor(() => expect(host.restartApp).toHaveBeenCalled());

    await checkForUpdate(false);
    await checkForUpdate(true);
    expect(host.checkForRelease).toHaveBeenCalledTimes(1);
    expect(store.getState()).toEqual({ step: 'installing', version: '0.3.0', percent: null });
  });

  it('an answer that arrives after an installation began leaves the installation alone', async () => {
    const { store, host, checkForUpdate, installUpdate } = setup();
    const first = release('0.3.0');
    host.checkForRelease.mockResolvedValueOnce(first);
    await checkForUpdate(false);

    const late = deferred<PendingUpdate | null>();
    host.checkForRelease.mockReturnValueOnce(late.promise);
    const tick = checkForUpdate(false);
    host.restartApp.mockReturnValue(new Promise(() => {}));
    void installUpdate();

    const newer = release('0.3.1');
    late.resolve(newer);
    await tick;
    expect(store.getState()).toEqual({ step: 'installing', version: '0.3.0', percent: null });
    expect(store.pendingUpdate).toBe(first);
    expect(newer.released).toBe(1);
  });

  it('a newer release replaces the pending one and releases the old handle', async () => {
    const { store, host, checkForUpdate } = setup();
    const older = release('0.3.0');
    const newer = release('0.3.1');
    host.checkForRelease.mockResolvedValueOnce(older).mockResolvedValueOnce(newer);
    await checkForUpdate(false);
    await checkForUpdate(false);
    expect(store.getState()).toEqual({ step: 'ready', version: '0.3.1' });
    expect(store.pendingUpdate).toBe(newer);
    expect([older.released, newer.released]).toEqual([1, 0]);
  });
});
