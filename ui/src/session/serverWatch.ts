import { SessionInvalidError } from '../api/errors';
import type { GameServer, ServerStatus } from '../api/records';
import type { ServerLoad } from '../api/serverLoads';

// The watcher of the signed-in session: it keeps an eye on the servers whatever the window
// shows, and announces the changes a player waits for (a server online, a server stopped, a new
// server, a server back online). Every load of the list counts, the servers screen's included, so the service is asked
// no more often than the screen already asks it.

/** With no other load in between, the watcher loads the list itself on this beat. */
export const WATCH_INTERVAL_MS = 60_000;

export type ServerChange =
  | { kind: 'online'; server: GameServer; after: ServerStatus }
  | { kind: 'down'; server: GameServer; status: 'STOPPED' | 'SUSPENDED' | 'TERMINATED' }
  | { kind: 'new'; server: GameServer };

// A server coming back from these was online before: it is back rather than new.
const BACK_FROM: readonly ServerStatus[] = ['STOPPED', 'SUSPENDED'];
const DOWN: readonly string[] = ['STOPPED', 'SUSPENDED', 'TERMINATED'];

/** What changed between two successful loads, per server `id`, in the order of the new list. */
export function serverChanges(previous: readonly GameServer[], next: readonly GameServer[]): ServerChange[] {
  const before = new Map(previous.map((server) => [server.id, server]));
  const changes: ServerChange[] = [];
  for (const server of next) {
    const earlier = before.get(server.id);
    if (!earlier) changes.push({ kind: 'new', server });
    else if (earlier.status !== 'RUNNING' && server.status === 'RUNNING') changes.push({ kind: 'online', server, after: earlier.status });
    else if (earlier.status === 'RUNNING' && DOWN.includes(server.status))
      changes.push({ kind: 'down', server, status: server.status as 'STOPPED' | 'SUSPENDED' | 'TERMINATED' });
  }
  return changes;
}

export interface Announcement {
  // One per server: a later announcement about the same server takes the earlier one's place.
  tag: string;
  title: string;
  body: string;
  // What a click does, for the desktops that show it on a button.
  action: string;
}

type Texts = (fr: string, en: string) => string;

const DOWN_TITLES = {
  STOPPED: ['arrêté', 'stopped'],
  SUSPENDED: ['suspendu', 'suspended'],
  TERMINATED: ['résilié', 'cancelled'],
} as const;

// The title says what happened; the body says which server it is: where to join it, or, with no
// address yet, its game and plan.
function whichServer(server: GameServer): string {
  return server.address ?? `${server.game.name} · ${server.plan.name}`;
}

/** The texts of a change, in the language of `t`. */
export function announcement(change: ServerChange, t: Texts): Announcement {
  const { server } = change;
  const body = whichServer(server);
  const action = t('Voir mes serveurs', 'Show my servers');
  return { tag: `server:${server.id}`, title: title(change, t), body, action };
}

function title(change: ServerChange, t: Texts): string {
  const { name } = change.server;
  switch (change.kind) {
    case 'online':
      return BACK_FROM.includes(change.after)
        ? t(`Ton serveur ${name} est de nouveau en ligne`, `Your server ${name} is back online`)
        : t(`Ton serveur ${name} est en ligne`, `Your server ${name} is online`);
    case 'down': {
      const [fr, en] = DOWN_TITLES[change.status];
      return t(`Ton serveur ${name} est ${fr}`, `Your server ${name} is ${en}`);
    }
    case 'new':
      return t(`Nouveau serveur : ${name}`, `New server: ${name}`);
  }
}


export interface ServerWatchOptions {
  token: string;
  // Loads the list; every load, the watcher's own included, is also reported to `observe`.
  load: (token: string) => Promise<GameServer[]>;
  // Subscribes to every load of the list; answers the unsubscription.
  observe: (listener: (load: ServerLoad) => void) => () => void;
  // The last load that started before the watcher did (the servers screen's first, say).
  latest: () => ServerLoad | null;
  announce: (changes: ServerChange[]) => void;
  // A load of the watcher's own answered 401.
  onSessionInvalid: () => void;
  intervalMs?: number;
  // The list as an earlier page last saw it (the page before a rest, say): the first load is
  // compared with it instead of only setting what is known.
  known?: GameServer[];
}

/**
 * Compares each successful load with the previous successful one. The first load after the
 * start only sets what is known; failed loads change nothing; an answer older than one already
 * compared is dropped, so that a change is never announced twice (or taken back).
 */
export class ServerWatcher {
  private known: GameServer[] | null = null;
  // Every server seen since the start: one that drops out of a list and comes back is not new.
  private readonly seenIds = new Set<string>();
  private started = 0;
  private compared = 0;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private unobserve: (() => void) | undefined;
  private running = false;

  constructor(private readonly options: ServerWatchOptions) {
    if (options.known) {
      this.known = options.known;
      for (const server of options.known) this.seenIds.add(server.id);
    }
  }

  start(): void {
    if (this.running) return;
    this.running = true;
    this.unobserve = this.options.observe((load) => this.seen(load));
    // A load of this session that started within the last beat counts as the first one.
    const latest = this.options.latest();
    const age = latest ? Date.now() - latest.startedAt : Infinity;
    if (latest?.token === this.options.token && age >= 0 && age < this.interval()) this.seen(latest);
    else this.loadNow();
  }

  private interval(): number {
    return this.options.intervalMs ?? WATCH_INTERVAL_MS;
  }

  stop(): void {
    this.running = false;
    this.unobserve?.();
    this.unobserve = undefined;
    clearTimeout(this.timer);
    this.timer = undefined;
  }

  private loadNow(): void {
    if (!this.running) return;
    this.options.load(this.options.token).catch((error: unknown) => {
      if (this.running && error instanceof SessionInvalidError) this.options.onSessionInvalid();
    });
  }

  // Every load, from whoever started it, pushes the watcher's own next load back by a beat.
  private seen(load: ServerLoad): void {
    if (!this.running || load.token !== this.options.token) return;
    const order = ++this.started;
    clearTimeout(this.timer);
    this.timer = setTimeout(() => this.loadNow(), Math.max(0, load.startedAt + this.interval() - Date.now()));
    load.result.then(
      (servers) => this.compare(order, servers),
      () => undefined, // a failed load tells nothing about the servers
    );
  }

  private compare(order: number, servers: GameServer[]): void {
    if (!this.running || order <= this.compared) return;
    this.compared = order;
    const previous = this.known;
    this.known = servers;
    const changes =
      previous === null ? [] : serverChanges(previous, servers).filter((change) => change.kind !== 'new' || !this.seenIds.has(change.server.id));
    for (const server of servers) this.seenIds.add(server.id);
    if (changes.length > 0) this.options.announce(changes);
  }
}
