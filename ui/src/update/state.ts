import type { PendingUpdate } from '../host/service';

export type { DownloadEvent, PendingUpdate } from '../host/service';

// The page-wide update state: one value, replaced as a whole on every change, read by the
// banner and by the account screen through useSyncExternalStore.

export type UpdateState =
  | { step: 'idle' }
  | { step: 'checking' }
  | { step: 'uptodate' }
  | { step: 'unreachable' }
  // `downloadOnly`: this program cannot install it (no package kind, or no installer); the
  // player downloads it from the site instead.
  | { step: 'ready'; version: string; downloadOnly?: true }
  | { step: 'installing'; version: string; percent: number | null }
  | { step: 'failed'; version: string; cause?: FailureCause }
  // The release is installed but the program could not start again: the player starts it.
  | { step: 'restartFailed'; version: string };

/** Why an installation failed, as far as the player can act on it. */
// `cancelled`: the player dismissed or refused the password prompt.
export type FailureCause = 'signature' | 'download' | 'permission' | 'disk' | 'cancelled';


// Plain functions, free of `this`, so that they can be handed on (to useSyncExternalStore).
export interface UpdateStore {
  getState: () => UpdateState;
  setState: (next: UpdateState) => void;
  subscribe: (listener: () => void) => () => void;
  /** The update object of the last successful check, if any. */
  pendingUpdate: PendingUpdate | null;
}

export function createUpdateStore(): UpdateStore {
  let state: UpdateState = { step: 'idle' };
  const listeners = new Set<() => void>();
  return {
    getState: () => state,
    setState(next) {
      state = next;
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    pendingUpdate: null,
  };
}

/** The one update state of the page. */
export const updateStore: UpdateStore = createUpdateStore();
