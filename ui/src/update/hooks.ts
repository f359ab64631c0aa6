import { useEffect, useSyncExternalStore } from 'react';
import { UPDATE_CHECK_INTERVAL_MS } from './flow';
import { checkForUpdate } from './pageUpdate';
import { updateStore } from './state';
import type { UpdateState } from './state';

/** The page's current update state; the view re-renders on every change. */
export function useUpdateState(): UpdateState {
  // A render at build time (the signed-out document's) reads the same store, at its start.
  return useSyncExternalStore(updateStore.subscribe, updateStore.getState, updateStore.getState);
}

/** Runs `check` at mount and then every `intervalMs` until unmount. */
export function usePeriodicCheck(check: () => unknown, intervalMs: number): void {
  useEffect(() => {
    void check();
    const timer = setInterval(() => void check(), intervalMs);
    return () => clearInterval(timer);
  }, [check, intervalMs]);
}

const automaticCheck = () => checkForUpdate(false);

/** Looks for a release at start and every hour; the root component installs it once. */
export function useUpdateCheck(): void {
  usePeriodicCheck(automaticCheck, UPDATE_CHECK_INTERVAL_MS);
}
