// The signed-in player's records and the public catalogue. They match the interface's preview
// data, so a demo against the dev service looks like the preview, with one living detail: the
// Counter-Strike 2 server is still being set up when the player signs in and comes up later.

/**
 * @typedef {{ slug: string, name: string, ramGb: number, vcpu: number, diskGb: number,
 *   slots: number, priceEur: number, popular: boolean }} CatalogPlan
 * @typedef {{ slug: string, name: string, tagline: string, taglineEn: string, url: string,
 *   plans: CatalogPlan[] }} CatalogGame
 */

export const PROFILE = Object.freeze({
  id: 'usr_preview',
  name: 'Camille Laurent',
  username: 'camille.gg',
  image: null,
  verified: true,
  memberSince: '2026-11-08T14:20:00.000Z',
});

/**
 * @param {string} slug @param {string} name @param {number} ramGb @param {number} vcpu
 * @param {number} diskGb @param {number} slots @param {number} priceEur @param {boolean} [popular]
 * @returns {CatalogPlan}
 */
function plan(slug, name, ramGb, vcpu, diskGb, slots, priceEur, popular = false) {
  return { slug, name, ramGb, vcpu, diskGb, slots, priceEur, popular };
}

const GAMES = [
  {
    slug: 'minecraft',
    name: 'Minecraft',
    tagline: 'Survie, Vanilla, moddé (Forge / Fabric) ou cross-play Bedrock.',
    taglineEn: 'Survival, vanilla, modded (Forge / Fabric) or Bedrock cross-play.',
    plans: [
      plan('starter', 'Starter', 2, 1, 15, 10, 4.99),
      plan('pro', 'Pro', 6, 2, 40, 40, 11.99, true),
      plan('ultimate', 'Ultimate', 12, 4, 80, 120, 22.99),
    ],
  },
  {
    slug: 'cs2',
    name: 'Counter-Strike 2',
    tagline: 'Serveurs compétitifs, retake, surf ou practice 128 tick.',
    taglineEn: 'Competitive, retake, surf or practice servers at 128 tick.',
    plans: [
      plan('5v5', '5v5', 2, 2, 25, 12, 7.99),
      plan('community', 'Community', 4, 3, 40, 32, 14.99, true),
    ],
  },
  {
    slug: 'rust',
    name: 'Rust',
    tagline: 'Wipe auto, Oxide/uMod, map custom et taux configurables.',
    taglineEn: 'Automatic wipes, Oxide/uMod, custom maps and adjustable rates.',
    plans: [
      plan('small', 'Small', 6, 3, 40, 60, 13.99),
      plan('large', 'Large', 12, 5, 80, 200, 27.99, true),
    ],
  },
  {
    slug: 'valheim',
    name: 'Valheim',
    tagline: 'Monde dédié persistant pour ton clan, mods BepInEx supportés.',
    taglineEn: 'A persistent dedicated world for your clan, BepInEx mods supported.',
    plans: [plan('clan', 'Clan', 4, 2, 30, 10, 8.99, true)],
  },
  {
    slug: 'palworld',
    name: 'Palworld',
    tagline: "Serveur dédié jusqu'à 32 joueurs, sauvegardes automatiques.",
    taglineEn: 'Dedicated server for up to 32 players, with automatic backups.',
    plans: [plan('guild', 'Guild', 8, 4, 50, 32, 16.99, true)],
  },
];

/**
 * The public catalogue; each game links to its page on the site.
 * @param {string} origin
 * @returns {CatalogGame[]}
 */
export function catalog(origin) {
  return GAMES.map((game) => ({
    ...game,
    url: `${origin}/jeux/${game.slug}`,
    plans: game.plans.map((p) => ({ ...p })),
  }));
}

/**
 * Finds a game and one of its plans in the catalogue.
 * @param {string} gameSlug @param {string} planSlug
 */
export function findPlan(gameSlug, planSlug) {
  const game = GAMES.find((g) => g.slug === gameSlug);
  const found = game?.plans.find((p) => p.slug === planSlug);
  return game && found ? { game, plan: found } : null;
}

/**
 * The player's servers. The Counter-Strike 2 server is PROVISIONING until `provisioned`.
 * @param {boolean} provisioned
 */
export function servers(provisioned) {
  return [
    {
      id: 'srv_mc_01',
      name: 'Survie entre potes',
      status: 'RUNNING',
      region: 'eu-west',
      address: 'mc-7f3a.velto.gg:25565',
      game: { slug: 'minecraft', name: 'Minecraft' },
      plan: { name: 'Pro', ramMb: 6144, vcpu: 2, diskGb: 40, slots: 40 },
      expiresAt: '2027-01-14T00:00:00.000Z',
    },
    {
      id: 'srv_vh_02',
      name: 'Clan du Nord',
      status: 'STOPPED',
      region: 'eu-west',
      address: '51.75.212.18:2456',
      game: { slug: 'valheim', name: 'Valheim' },
      plan: { name: 'Clan', ramMb: 4096, vcpu: 2, diskGb: 30, slots: 10 },
      expiresAt: '2027-01-03T00:00:00.000Z',
    },
    {
      id: 'srv_cs_03',
      name: 'Retake du jeudi',
      status: provisioned ? 'RUNNING' : 'PROVISIONING',
      region: 'eu-west',
      address: provisioned ? '51.75.212.31:27015' : null,
      game: { slug: 'cs2', name: 'Counter-Strike 2' },
      plan: { name: 'Community', ramMb: 4096, vcpu: 3, diskGb: 40, slots: 32 },
      expiresAt: provisioned ? '2027-01-20T00:00:00.000Z' : null,
    },
  ];
}

/**
 * The player's orders, newest first. The Counter-Strike 2 order is paid once its server is up.
 * @param {boolean} provisioned
 */
export function orders(provisioned) {
  return [
    {
      id: 'ord_0003',
      status: provisioned ? 'PAID' : 'PENDING',
      amountCents: 1499,
      currency: 'eur',
      createdAt: '2026-12-18T09:12:00.000Z',
      game: { slug: 'cs2', name: 'Counter-Strike 2' },
      plan: { name: 'Community' },
    },
    {
      id: 'ord_0002',
      status: 'PAID',
      amountCents: 1199,
      currency: 'eur',
      createdAt: '2026-12-14T18:40:00.000Z',
      game: { slug: 'minecraft', name: 'Minecraft' },
      plan: { name: 'Pro' },
    },
    {
      id: 'ord_0001',
      status: 'PAID',
      amountCents: 899,
      currency: 'eur',
      createdAt: '2026-12-03T20:05:00.000Z',
      game: { slug: 'valheim', name: 'Valheim' },
      plan: { name: 'Clan' },
    },
  ];
}
