import { afterEach, describe, expect, it, vi } from 'vitest';
import { createUpdateFlow } from '../update/flow';
import { createUpdateStore } from '../update/state';
import type { UpdateState } from '../update/state';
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
  return { store, seen, restarts, ...createUpdateFlow({ store, host: service }) };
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
