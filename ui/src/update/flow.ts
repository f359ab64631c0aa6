import { createProgressCounter } from './progress';
import { failureCause } from './failureCause';
import type { PendingUpdate, UpdateStore } from './state';

/** How often the page looks for a newer release on its own. */
export const UPDATE_CHECK_INTERVAL_MS = 3_600_000;

/** What the update flow needs from the page's service. */
export interface UpdaterHost {
  checkForRelease(): Promise<PendingUpdate | null>;
  restartApp(): Promise<void>;
  /** Opens the site, where a release this program cannot install is downloaded. */
  openDownloadPage(): Promise<void>;
}

export interface UpdateFlowDeps {
  store: UpdateStore;
  host: UpdaterHost;
}

// Plain functions, free of `this`, so that they can be handed on.
export interface UpdateFlow {
  /** One check; `manual` is true when the user asked for it. Never rejects. */
  checkForUpdate: (manual: boolean) => Promise<void>;
  /** Installs the known release, then restarts the program. Never rejects. */
  installUpdate: () => Promise<void>;
}

export function createUpdateFlow({ store, host }: UpdateFlowDeps): UpdateFlow {
  // After an install whose restart failed, the running program is the old one: a check would
  // offer the installed release again.
  const busy = () => {
    const { step } = store.getState();
    return step === 'installing' || step === 'checking' || step === 'restartFailed';
  };

  function keepPending(update: PendingUpdate) {
    const replaced = store.pendingUpdate;
    store.pendingUpdate = update;
    // The host keeps every update object until it is released; an hourly check would
    // otherwise pile them up for as long as the program runs.
    if (replaced && replaced !== update) void replaced.release();
  }

  async function checkForUpdate(manual: boolean): Promise<void> {
    if (busy()) return;
    if (manual) store.setState({ step: 'checking' });
    let update: PendingUpdate | null;
    try {
      update = await host.checkForRelease();
    } catch {
      if (manual) store.setState({ step: 'unreachable' });
      return;
    }
    // An automatic check may still be out when the user starts an installation: its answer
    // must not pull the banner back to "ready" under the running download.
    if (store.getState().step === 'installing') {
      if (update) void update.release();
      return;
    }
    if (update) {
      keepPending(update);
      store.setState(
        update.installable
          ? { step: 'ready', version: update.version }
          : { step: 'ready', version: update.version, downloadOnly: true },
      );
    } else if (manual) {
      store.setState({ step: 'uptodate' });
    }
  }

  async function installUpdate(): Promise<void> {
    const state = store.getState();
    if (state.step !== 'ready' && state.step !== 'failed') return;
    if (state.step === 'ready' && state.downloadOnly) {
      await host.openDownloadPage().catch(() => {});
      return;
    }
    const { version } = state;
    store.setState({ step: 'installing', version, percent: null });

    const update = store.pendingUpdate;
    if (!update) {
      store.setState({ step: 'failed', version });
      return;
    }
    const progress = createProgressCounter();
    try {
      await update.downloadAndInstall((event) => {
        const percent = progress(event);
        if (percent !== undefined) store.setState({ step: 'installing', version, percent });
      });
    } catch (error) {
      const cause = failureCause(error instanceof Error ? error.message : String(error));
      store.setState(cause ? { step: 'failed', version, cause } : { step: 'failed', version });
      return;
    }
    try {
      await host.restartApp();
    } catch {
      store.setState({ step: 'restartFailed', version });
    }
  }

  return { checkForUpdate, installUpdate };
}
