import { useCallback, useSyncExternalStore } from 'react';

// The player's switches about the session, kept in page storage and read at start: status
// notifications (on unless switched off), starting with the desktop session and running on
// when the window closes (both off unless switched on). The root reads the first and the last
// to run the watcher and to tell the host; the account screen shows and changes them all.

export const NOTIFY_STORAGE_KEY = 'velto.notify';
export const AUTOSTART_STORAGE_KEY = 'velto.autostart';
export const BACKGROUND_STORAGE_KEY = 'velto.background';

export interface Preference {
  key: string;
  byDefault: boolean;
}
export const NOTIFY: Preference = { key: NOTIFY_STORAGE_KEY, byDefault: true };
export const AUTOSTART: Preference = { key: AUTOSTART_STORAGE_KEY, byDefault: false };
export const BACKGROUND: Preference = { key: BACKGROUND_STORAGE_KEY, byDefault: false };

const listeners = new Set<() => void>();
// Choices made during this run, in case page storage cannot keep them.
const chosen = new Map<string, boolean>();

export function readPreference({ key, byDefault }: Preference): boolean {
  const made = chosen.get(key);
  if (made !== undefined) return made;
  try {
    const stored = localStorage.getItem(key);
    return stored === 'on' ? true : stored === 'off' ? false : byDefault;
  } catch {
    return byDefault; // storage can be unavailable (privacy settings)
  }
}

export function storePreference({ key }: Preference, on: boolean): void {
  chosen.set(key, on);
  try {
    localStorage.setItem(key, on ? 'on' : 'off');
  } catch {
    // Not kept for the next start; this run still follows the choice.
  }
  for (const listener of [...listeners]) listener();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function usePreference(preference: Preference): [boolean, (on: boolean) => void] {
  const read = () => readPreference(preference);
  // The same store answers a render at build time (the signed-out document's) as it does the page.
  const value = useSyncExternalStore(subscribe, read, read);
  const set = useCallback((on: boolean) => storePreference(preference, on), [preference]);
  return [value, set];
}
