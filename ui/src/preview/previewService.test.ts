import { afterEach, describe, expect, it, vi } from 'vitest';
import { createUpdateFlow } from '../update/flow';
import { createUpdateStore } from '../update/state';
import type { UpdateState } from '../update/state';
import { PREVIEW_PROVISION_MS } from './sampleData';
import { createPreviewService, PREVIEW_STEP_MS } from './previewService';

// The preview's updater, driven through the page's real update flow.

afterEach(() => {
  vi.useRealTimers();
  history.replaceState(null, '', '/');
});

function setup(query: string) {
  history.replaceState(null, '', `/${query}`);
  const service = createPreviewService();
  const restarts = vi.spyOn(service, 'restartApp');
  const store = createUpdateStore();
  const seen: UpdateState[] = [];
  store.subscribe(() => seen.push(store.getState()));
  return { store, seen, restarts, ...createUpdateFlow({ store, host: { ...service, openDownloadPage: async () => {} } }) };
}

describe('preview updates', () => {
  it('without the update flag a manual check says "uptodate" and automatic ones change nothing', async () => {
    const { store, seen, checkForUpdate } = setup('');
    await checkForUpdate(false);
    expect(seen).toEqual([]);
    await checkForUpdate(true);
    expect(store.getState()).toEqual({ step: 'uptodate' });
  });

  it('with mock=update a release shows at once and installs in six 300 ms steps', async () => {
    vi.useFakeTimers();
    const { store, seen, restarts, checkForUpdate, installUpdate } = setup('?mock=update');
    await checkForUpdate(false);
    expect(store.getState()).toEqual({ step: 'ready', version: '0.3.0' });

    seen.length = 0;
    const done = installUpdate();
    await vi.advanceTimersByTimeAsync(0);
    expect(seen).toEqual([{ step: 'installing', version: '0.3.0', percent: null }]);
    for (const percent of [0, 20, 40, 60, 80, 100]) {
      await vi.advanceTimersByTimeAsync(PREVIEW_STEP_MS - 1);
      expect(seen.at(-1)).not.toEqual({ step: 'installing', version: '0.3.0', percent });
      await vi.advanceTimersByTimeAsync(1);
      expect(seen.at(-1)).toEqual({ step: 'installing', version: '0.3.0', percent });
    }
    await done;
    expect(seen).toHaveLength(7);
    // The pretend installation ends there: the page is not reloaded.
    expect(store.getState()).toEqual({ step: 'installing', version: '0.3.0', percent: 100 });
    expect(restarts).toHaveBeenCalledTimes(1);
  });
});

describe('preview servers', () => {
  it('bring the server being set up online a minute after the first listing', async () => {
    vi.useFakeTimers();
    const service = createPreviewService();
    const status = async () => (await service.getServers('t')).find((server) => server.id === 'srv_cs_03');
    expect(await status()).toMatchObject({ status: 'PROVISIONING', address: null });
    vi.advanceTimersByTime(PREVIEW_PROVISION_MS - 1);
    expect((await status())?.status).toBe('PROVISIONING');
    vi.advanceTimersByTime(1);
    expect(await status()).toMatchObject({ status: 'RUNNING', address: '51.75.212.31:27015' });
    // The others stay as they are.
    const names = (await service.getServers('t')).map((server) => `${server.id} ${server.status}`);
    expect(names).toEqual(['srv_mc_01 RUNNING', 'srv_vh_02 STOPPED', 'srv_cs_03 RUNNING']);
  });

  it('notify through the browser only once the user has allowed it', async () => {
    let permission: NotificationPermission = 'default';
    class FakeNotification {
      static shown: FakeNotification[] = [];
      static get permission() {
        return permission;
      }
      static requestPermission = vi.fn(async () => {
        permission = 'granted';
        return permission;
      });
      onclick: (() => void) | null = null;
      constructor(
        readonly title: string,
        readonly options: NotificationOptions,
      ) {
        FakeNotification.shown.push(this);
      }
    }
    const shown = FakeNotification.shown;
    vi.stubGlobal('Notification', FakeNotification);
    const focus = vi.spyOn(window, 'focus').mockImplementation(() => {});
    try {
      const service = createPreviewService();
      const clicked = vi.fn();
      await service.notify({ tag: 'server:a', title: 'T', body: 'B', action: 'A' }, clicked);
      expect(shown).toEqual([]);
      await service.allowNotifications();
      expect(FakeNotification.requestPermission).toHaveBeenCalledTimes(1);
      await service.notify({ tag: 'server:a', title: 'T', body: 'B', action: 'A' }, clicked);
      expect(shown.map((entry) => [entry.title, entry.options])).toEqual([['T', { body: 'B', tag: 'server:a' }]]);
      shown[0]!.onclick?.();
      expect(clicked).toHaveBeenCalledTimes(1);
      expect(focus).toHaveBeenCalledTimes(1);
      // Allowed already: not asked again.
      await service.allowNotifications();
      expect(FakeNotification.requestPermission).toHaveBeenCalledTimes(1);
    } finally {
      focus.mockRestore();
      vi.unstubAllGlobals();
    }
  });
});
