import type { GameServer } from './records';

// Every load of the servers list passes here, whoever asked for it (the servers screen, the
// session's watcher), so that the watcher can count the screen's loads as its own.

/** One load of the servers list with a token, seen when it starts. */
export interface ServerLoad {
  token: string;
  result: Promise<GameServer[]>;
  // Date.now() when it started.
  startedAt: number;
}

const observers = new Set<(load: ServerLoad) => void>();
let latest: ServerLoad | null = null;

export function trackServerLoad(token: string, result: Promise<GameServer[]>): Promise<GameServer[]> {
  latest = { token, result, startedAt: Date.now() };
  for (const observer of [...observers]) observer(latest);
  return result;
}

/** Calls `observer` as each later load starts; answers the unsubscription. */
export function observeServerLoads(observer: (load: ServerLoad) => void): () => void {
  observers.add(observer);
  return () => {
    observers.delete(observer);
  };
}

/** The last load that started, if any. */
export function latestServerLoad(): ServerLoad | null {
  return latest;
}
