import { useSyncExternalStore } from 'react';

// Whether the service answered the page's last read. A read that got no answer (or only a
// server error) marks it unreachable until the next read that succeeds.

let reachable = true;
const listeners = new Set<() => void>();

export function reportRead(succeeded: boolean): void {
  if (succeeded === reachable) return;
  reachable = succeeded;
  for (const listener of [...listeners]) listener();
}

export function serviceReachable(): boolean {
  return reachable;
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** Re-renders when the service becomes reachable or unreachable. */
export function useServiceReachable(): boolean {
  // A render at build time (the signed-out document's) reads the same value, at its start.
  return useSyncExternalStore(subscribe, serviceReachable, serviceReachable);
}
