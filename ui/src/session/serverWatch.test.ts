import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SessionInvalidError } from '../api/errors';
import type { GameServer, ServerStatus } from '../api/records';
import { WATCH_INTERVAL_MS, ServerWatcher, announcement, serverChanges } from './serverWatch';
import type { ServerChange } from './serverWatch';
import type { ServerLoad } from '../api/serverLoads';

function server(id: string, status: ServerStatus, address: string | null = null): GameServer {
  return {
    id,
    name: `Serveur ${id}`,
    status,
    region: 'eu-west',
    address,
    game: { slug: 'minecraft', name: 'Minecraft' },
    plan: { name: 'Pro', ramMb: 6144, vcpu: 2, diskGb: 40, slots: 40 },
    expiresAt: null,
  };
}

const fr = (a: string) => a;
const en = (_: string, b: string) => b;

describe('what changed between two loads', () => {
  const ALL: ServerStatus[] = ['PENDING', 'PROVISIONING', 'RUNNING', 'STOPPED', 'SUSPENDED', 'TERMINATED'];
  const announced: Record<string, string> = {
    'PROVISIONING>RUNNING': 'online',
    'PENDING>RUNNING': 'online',
    'STOPPED>RUNNING': 'online',
    'SUSPENDED>RUNNING': 'online',
    'TERMINATED>RUNNING': 'online',
    'RUNNING>STOPPED': 'down',
    'RUNNING>SUSPENDED': 'down',
    'RUNNING>TERMINATED': 'down',
  };

  it('announces exactly the transitions of the table, for every pair of statuses', () => {
    for (const before of ALL) {
      for (const after of ALL) {
        const changes = serverChanges([server('a', before)], [server('a', after)]);
        const expected = announced[`${before}>${after}`];
        expect(changes.map((change) => change.kind), `${before} → ${after}`).toEqual(expected ? [expected] : []);
        if (expected === 'online') expect(changes[0]).toMatchObject({ after: before });
      }
    }
  });

  it('announces a server that appears, matched by id and not by name', () => {
    const renamed = { ...server('a', 'RUNNING'), name: 'Nouveau nom' };
    const changes = serverChanges([server('a', 'RUNNING')], [renamed, server('b', 'PROVISIONING')]);
    expect(changes).toEqual([{ kind: 'new', server: server('b', 'PROVISIONING') }]);
    expect(serverChanges([server('a', 'RUNNING'), server('b', 'RUNNING')], [server('a', 'RUNNING')])).toEqual([]);
  });
});

describe('texts of an announcement', () => {
  // The body says where to find the server (its address, or else its game and plan), never
  // the title again.
  const address = '51.75.212.31:27015';
  const plan = 'Minecraft · Pro';
  const cases: [ServerChange, string, string, string, string][] = [
    [
      { kind: 'online', server: server('a', 'RUNNING', address), after: 'PROVISIONING' },
      'Ton serveur Serveur a est en ligne', address,
      'Your server Serveur a is online', address,
    ],
    [
      { kind: 'online', server: server('a', 'RUNNING', null), after: 'PENDING' },
      'Ton serveur Serveur a est en ligne', plan,
      'Your server Serveur a is online', plan,
    ],
    [
      { kind: 'online', server: server('a', 'RUNNING', address), after: 'STOPPED' },
      'Ton serveur Serveur a est de nouveau en ligne', address,
      'Your server Serveur a is back online', address,
    ],
    [
      { kind: 'online', server: server('a', 'RUNNING', address), after: 'SUSPENDED' },
      'Ton serveur Serveur a est de nouveau en ligne', address,
      'Your server Serveur a is back online', address,
    ],
    [
      { kind: 'down', server: server('a', 'STOPPED', address), status: 'STOPPED' },
      'Ton serveur Serveur a est arrêté', address,
      'Your server Serveur a is stopped', address,
    ],
    [
      { kind: 'down', server: server('a', 'SUSPENDED'), status: 'SUSPENDED' },
      'Ton serveur Serveur a est suspendu', plan,
      'Your server Serveur a is suspended', plan,
    ],
    [
      { kind: 'down', server: server('a', 'TERMINATED'), status: 'TERMINATED' },
      'Ton serveur Serveur a est résilié', plan,
      'Your server Serveur a is cancelled', plan,
    ],
    [
      { kind: 'new', server: server('b', 'PROVISIONING') },
      'Nouveau serveur : Serveur b', plan,
      'New server: Serveur b', plan,
    ],
  ];
  // A click on any of them opens the servers tab, and the action says so.
  it.each(cases)('%o', (change, frTitle, frBody, enTitle, enBody) => {
    const tag = `server:${change.server.id}`;
    expect(announcement(change, fr)).toEqual({ tag, title: frTitle, body: frBody, action: 'Voir mes serveurs' });
    expect(announcement(change, en)).toEqual({ tag, title: enTitle, body: enBody, action: 'Show my servers' });
  });
});

describe('the watcher', () => {
  // The service as the watcher sees it: every load is reported to the observers, then answered
  // by the next queued answer (a list, an error, or a promise the test settles itself).
  let observers: ((load: ServerLoad) => void)[];
  let answers: (GameServer[] | Error | Promise<GameServer[]>)[];
  let loads: string[];
  let announced: ServerChange[][];
  let invalid: number;
  let latest: ServerLoad | null;

  const load = (token: string): Promise<GameServer[]> => {
    loads.push(token);
    const next = answers.shift() ?? new Error('no answer queued');
    const result = next instanceof Error ? Promise.reject(next) : Promise.resolve(next);
    result.catch(() => undefined);
    latest = { token, result, startedAt: Date.now() };
    for (const observer of observers) observer(latest);
    return result;
  };
  const watcher = (token = 'tok') =>
    new ServerWatcher({
      token,
      load,
      observe: (listener) => {
        observers.push(listener);
        return () => (observers = observers.filter((other) => other !== listener));
      },
      latest: () => latest,
      announce: (changes) => announced.push(changes),
      onSessionInvalid: () => invalid++,
    });
  const settle = () => vi.advanceTimersByTimeAsync(0);

  beforeEach(() => {
    vi.useFakeTimers();
    observers = [];
    answers = [];
    loads = [];
    announced = [];
    invalid = 0;
    latest = null;
  });
  afterEach(() => vi.useRealTimers());

  it('is silent on the first load and announces each change once', async () => {
    answers.push(
      [server('a', 'PROVISIONING')],
      [server('a', 'RUNNING', '1.2.3.4:1')],
      [server('a', 'RUNNING', '1.2.3.4:1')],
      [server('a', 'STOPPED', '1.2.3.4:1')],
    );
    const watching = watcher();
    watching.start();
    await settle();
    expect(loads).toEqual(['tok']);
    expect(announced).toEqual([]);

    await vi.advanceTimersByTimeAsync(WATCH_INTERVAL_MS);
    expect(announced.map((changes) => changes.map((change) => change.kind))).toEqual([['online']]);
    await vi.advanceTimersByTimeAsync(WATCH_INTERVAL_MS);
    expect(announced).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(WATCH_INTERVAL_MS);
    expect(announced.map((changes) => changes.map((change) => change.kind))).toEqual([['online'], ['down']]);
    expect(loads).toHaveLength(4);
    watching.stop();
  });

  it('learns nothing from a failed load and compares with the last good one', async () => {
    answers.push([server('a', 'PROVISIONING')], new Error('offline'), [server('a', 'RUNNING')]);
    const watching = watcher();
    watching.start();
    await vi.advanceTimersByTimeAsync(WATCH_INTERVAL_MS);
    expect(announced).toEqual([]);
    await vi.advanceTimersByTimeAsync(WATCH_INTERVAL_MS);
    expect(announced.map((changes) => changes[0]?.kind)).toEqual(['online']);
    watching.stop();
  });

  it('stays silent when the first load fails, until two good loads differ', async () => {
    answers.push(new Error('offline'), [server('a', 'PROVISIONING')], [server('a', 'PROVISIONING')]);
    const watching = watcher();
    watching.start();
    await vi.advanceTimersByTimeAsync(2 * WATCH_INTERVAL_MS);
    expect(loads).toHaveLength(3);
    expect(announced).toEqual([]);
    watching.stop();
  });

  it('drops an answer older than one it has compared', async () => {
    let answerLate!: (servers: GameServer[]) => void;
    answers.push([server('a', 'PROVISIONING')]);
    const watching = watcher();
    watching.start();
    await settle();
    answers.push(new Promise<GameServer[]>((resolve) => (answerLate = resolve)), [server('a', 'RUNNING')]);
    void load('tok'); // slow
    void load('tok'); // fast
    await settle();
    expect(announced.map((changes) => changes[0]?.kind)).toEqual(['online']);
    answerLate([server('a', 'PROVISIONING')]);
    await settle();
    expect(announced).toHaveLength(1);
    // Taken as news, the late answer would make the next load announce the same change again.
    answers.push([server('a', 'RUNNING')]);
    void load('tok');
    await settle();
    expect(announced).toHaveLength(1);
    watching.stop();
  });

  it('does not announce again a server that drops out of a list and comes back', async () => {
    answers.push([server('a', 'RUNNING'), server('b', 'RUNNING')], [server('a', 'RUNNING')], [server('a', 'RUNNING'), server('b', 'RUNNING')]);
    const watching = watcher();
    watching.start();
    await vi.advanceTimersByTimeAsync(2 * WATCH_INTERVAL_MS);
    expect(announced).toEqual([]);
    watching.stop();
  });

  it("counts other loads with its token, so it asks only when nobody else has for a beat", async () => {
    answers.push(...Array.from({ length: 20 }, () => [server('a', 'RUNNING')]));
    const watching = watcher();
    watching.start();
    await settle();
    // Someone else (the servers screen) loads every 20 s for two minutes.
    for (let second = 20; second <= 120; second += 20) {
      await vi.advanceTimersByTimeAsync(20_000);
      void load('tok');
    }
    expect(loads).toHaveLength(7); // the watcher's first load and the six others
    // A load with another token is not the session's and does not count.
    void load('other');
    await vi.advanceTimersByTimeAsync(WATCH_INTERVAL_MS - 1);
    expect(loads).toHaveLength(8);
    await vi.advanceTimersByTimeAsync(1);
    expect(loads).toHaveLength(9);
    expect(loads[8]).toBe('tok');
    watching.stop();
  });

  it("takes a load that started just before it as its first, and asks a beat after that load", async () => {
    answers.push([server('a', 'PROVISIONING')], [server('a', 'RUNNING')], [server('a', 'RUNNING')]);
    void load('tok'); // the servers screen, mounted with the session
    await vi.advanceTimersByTimeAsync(5_000);
    const watching = watcher();
    watching.start();
    await settle();
    expect(loads).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(WATCH_INTERVAL_MS - 5_000);
    expect(loads).toHaveLength(2);
    expect(announced.map((changes) => changes[0]?.kind)).toEqual(['online']);
    watching.stop();

    // A load older than a beat is stale: a watcher started now asks afresh, and stays silent.
    await vi.advanceTimersByTimeAsync(WATCH_INTERVAL_MS);
    const later = watcher();
    later.start();
    await settle();
    expect(loads).toHaveLength(3);
    expect(announced).toHaveLength(1);
    later.stop();
  });

  it('announces from the loads of others too', async () => {
    answers.push([server('a', 'PENDING')], [server('a', 'RUNNING')]);
    const watching = watcher();
    watching.start();
    await settle();
    void load('tok');
    await settle();
    expect(announced.map((changes) => changes[0]?.kind)).toEqual(['online']);
    watching.stop();
  });

  it('reports a refused token on its own load and stops everything when stopped', async () => {
    answers.push([server('a', 'PROVISIONING')], new SessionInvalidError());
    const watching = watcher();
    watching.start();
    await vi.advanceTimersByTimeAsync(WATCH_INTERVAL_MS);
    expect(invalid).toBe(1);

    // Stopped with an answer on its way: neither the answer nor the beat do anything more.
    let answerLate!: (servers: GameServer[]) => void;
    answers.push(new Promise<GameServer[]>((resolve) => (answerLate = resolve)));
    void load('tok');
    watching.stop();
    answerLate([server('a', 'RUNNING')]);
    await vi.advanceTimersByTimeAsync(3 * WATCH_INTERVAL_MS);
    expect(announced).toEqual([]);
    expect(loads).toHaveLength(3);
    expect(observers).toEqual([]);
  });
});
