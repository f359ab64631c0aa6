import { readFileSync } from 'node:fs';

// The signed-in player's records and the public catalogue, read from the interface's sample
// data, so a demo against the dev service looks like the preview, with one living detail: the
// Counter-Strike 2 server is still being set up when the player signs in and comes up later.

/**
 * @typedef {{ slug: string, name: string, ramGb: number, vcpu: number, diskGb: number,
 *   slots: number, priceEur: number, popular: boolean }} CatalogPlan
 * @typedef {{ slug: string, name: string, tagline: string, taglineEn: string, url: string,
 *   plans: CatalogPlan[] }} CatalogGame
 * @typedef {{ id: string, [field: string]: unknown }} SampleRecord
 * @typedef {{ profile: SampleRecord, servers: SampleRecord[], orders: SampleRecord[],
 *   games: Omit<CatalogGame, 'url'>[],
 *   provisioned: { servers: Record<string, object>, orders: Record<string, object> } }} SampleData
 */

/** @type {SampleData} */
const SAMPLE = JSON.parse(
  readFileSync(new URL('../../../ui/src/preview/sample-data.json', import.meta.url), 'utf8'),
);

export const PROFILE = Object.freeze(structuredClone(SAMPLE.profile));

/**
 * The public catalogue; each game links to its page on the site.
 * @param {string} origin
 * @returns {CatalogGame[]}
 */
export function catalog(origin) {
  return SAMPLE.games.map((game) => ({
    ...structuredClone(game),
    url: `${origin}/jeux/${game.slug}`,
  }));
}

/**
 * Finds a game and one of its plans in the catalogue.
 * @param {string} gameSlug @param {string} planSlug
 */
export function findPlan(gameSlug, planSlug) {
  const game = SAMPLE.games.find((g) => g.slug === gameSlug);
  const found = game?.plans.find((p) => p.slug === planSlug);
  return game && found ? { game, plan: found } : null;
}

/**
 * Copies of `records`, each changed by its entry in `changes` when `apply` holds.
 * @param {SampleRecord[]} records @param {Record<string, object>} changes @param {boolean} apply
 */
function withChanges(records, changes, apply) {
  return records.map((record) => ({ ...structuredClone(record), ...(apply ? changes[record.id] : {}) }));
}

/** The statuses a server can have. */
export const SERVER_STATUSES = Object.freeze(['PENDING', 'PROVISIONING', 'RUNNING', 'STOPPED', 'SUSPENDED', 'TERMINATED']);

/** @param {string} id */
export function isServerId(id) {
  return SAMPLE.servers.some((server) => server.id === id);
}

/**
 * The player's servers. The Counter-Strike 2 server is PROVISIONING until `provisioned`; a
 * status set through the admin API comes last.
 * @param {boolean} provisioned
 * @param {ReadonlyMap<string, string>} [statuses] a status per server id
 */
export function servers(provisioned, statuses = new Map()) {
  return withChanges(SAMPLE.servers, SAMPLE.provisioned.servers, provisioned).map((server) =>
    statuses.has(server.id) ? { ...server, status: statuses.get(server.id) } : server,
  );
}

/**
 * The player's orders, newest first. The Counter-Strike 2 order is paid once its server is up.
 * @param {boolean} provisioned
 */
export function orders(provisioned) {
  return withChanges(SAMPLE.orders, SAMPLE.provisioned.orders, provisioned);
}
