import type { GameServer } from '../api/records';

// A hidden, signed-in page rests after a while: the host ends it and keeps a light resting page
// running meanwhile, which goes on watching the servers, until the window shows again and the
// page loads anew. What the two hand each other goes through the session's page storage.

/** How long the page stays hidden before it rests. */
export const REST_AFTER_MS = 30_000;
/** The resting page, as the host loads it. */
export const RESTING_DOCUMENT = 'rest.html';

const HANDOVER_KEY = 'velto.watch.handover';
const WAKE_TAB_KEY = 'velto.rest.wakeTab';
// A list older than two beats of the watcher says too little about what changed since.
const HANDOVER_LIFETIME_MS = 150_000;

/**
 * The rest delay: `?restAfter=SECONDS` in the page address, else REST_AFTER_MS; null for never.
 * A page `driven` by WebDriver rests only when its address asks: the driver's session ends with
 * the web process.
 */
export function restAfterMs(search: string, driven = false): number | null {
  const given = Number(new URLSearchParams(search).get('restAfter'));
  if (Number.isFinite(given) && given > 0) return given * 1000;
  return driven ? null : REST_AFTER_MS;
}

/** The address the page loads again at when it wakes: the same tab, and the same rest delay. */
export function resumeAddress(tab: string, search = ''): string {
  const query = new URLSearchParams();
  if (tab !== 'servers') query.set('tab', tab);
  const restAfter = new URLSearchParams(search).get('restAfter');
  if (restAfter !== null) query.set('restAfter', restAfter);
  const text = query.toString().replaceAll('+', '%20');
  return text === '' ? 'index.html' : `index.html?${text}`;
}

// The session's page storage, where a page leaves word for the next one. Without it (privacy
// settings) nothing is handed on: the next page starts from what it learns itself.
function leave(key: string, value: string): void {
  try {
    sessionStorage.setItem(key, value);
  } catch {
    // nothing handed on
  }
}

// What was left under `key`, once: it is removed as it is read.
function take(key: string): string | null {
  try {
    const value = sessionStorage.getItem(key);
    sessionStorage.removeItem(key);
    return value;
  } catch {
    return null;
  }
}

/** Keeps the servers list last seen for the page that comes next. */
export function handOver(servers: readonly GameServer[], now = Date.now()): void {
  leave(HANDOVER_KEY, JSON.stringify({ at: now, servers }));
}

/** The list the page before left, once. */
export function takeHandover(now = Date.now()): GameServer[] | undefined {
  const text = take(HANDOVER_KEY);
  if (text === null) return undefined;
  try {
    const { at, servers } = JSON.parse(text) as { at?: unknown; servers?: unknown };
    if (typeof at !== 'number' || now - at < 0 || now - at > HANDOVER_LIFETIME_MS) return undefined;
    return Array.isArray(servers) ? (servers as GameServer[]) : undefined;
  } catch {
    return undefined; // not a list of ours
  }
}

/** Forgets the list (the session ended: the next one may be another player's). */
export function dropHandover(): void {
  take(HANDOVER_KEY);
}

/**
 * A click on a notification of the resting page: the page that wakes opens the servers tab, as
 * a click does on a page awake (the host shows the window, and so wakes the page, before it tells
 * the resting page of the click).
 */
export function wakeOnServers(): void {
  leave(WAKE_TAB_KEY, 'servers');
}

/** The tab a click on a notification asked for while the page rested, once. */
export function takeWakeTab(): string | null {
  return take(WAKE_TAB_KEY);
}
