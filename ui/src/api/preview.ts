import type { CatalogGame, DeviceLogin, GameServer, Order, PollResult, Profile } from './records';
import { SERVICE_SITE } from './site';

// Sample data of preview mode: the whole interface runs on it in an ordinary browser.

export const PREVIEW_TOKEN_KEY = 'velto.mock.token';
export const PREVIEW_TOKEN = 'velto_preview_3f9c2a7d1e';

export type MockSetting = 'empty' | 'wait' | 'update' | null;

// The `mock` query of the page address, read at each call so a designer can change it.
export function mockSetting(): MockSetting {
  const value = new URLSearchParams(location.search).get('mock');
  return value === 'empty' || value === 'wait' || value === 'update' ? value : null;
}

export const PREVIEW_PROFILE: Profile = {
  id: 'usr_preview',
  name: 'Camille Laurent',
  username: 'camille.gg',
  image: null,
  verified: true,
  memberSince: '2026-11-08T14:20:00.000Z',
};

export const PREVIEW_SERVERS: GameServer[] = [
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
    status: 'PROVISIONING',
    region: 'eu-west',
    address: null,
    game: { slug: 'cs2', name: 'Counter-Strike 2' },
    plan: { name: 'Community', ramMb: 4096, vcpu: 3, diskGb: 40, slots: 32 },
    expiresAt: null,
  },
];

export const PREVIEW_ORDERS: Order[] = [
  {
    id: 'ord_0003',
    status: 'PENDING',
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

type PlanRow = [slug: string, name: string, ramGb: number, vcpu: number, diskGb: number, slots: number, priceEur: number, popular?: boolean];

function game(slug: string, name: string, tagline: string, taglineEn: string, plans: PlanRow[]): CatalogGame {
  return {
    slug,
    name,
    tagline,
    taglineEn,
    url: `${SERVICE_SITE}/jeux/${slug}`,
    plans: plans.map(([planSlug, planName, ramGb, vcpu, diskGb, slots, priceEur, popular]) => ({
      slug: planSlug,
      name: planName,
      ramGb,
      vcpu,
      diskGb,
      slots,
      priceEur,
      popular: popular ?? false,
    })),
  };
}

export const PREVIEW_CATALOG: CatalogGame[] = [
  game(
    'minecraft',
    'Minecraft',
    'Survie, Vanilla, moddé (Forge / Fabric) ou cross-play Bedrock.',
    'Survival, vanilla, modded (Forge / Fabric) or Bedrock cross-play.',
    [
      ['starter', 'Starter', 2, 1, 15, 10, 4.99],
      ['pro', 'Pro', 6, 2, 40, 40, 11.99, true],
      ['ultimate', 'Ultimate', 12, 4, 80, 120, 22.99],
    ],
  ),
  game(
    'cs2',
    'Counter-Strike 2',
    'Serveurs compétitifs, retake, surf ou practice 128 tick.',
    'Competitive, retake, surf or practice servers at 128 tick.',
    [
      ['5v5', '5v5', 2, 2, 25, 12, 7.99],
      ['community', 'Community', 4, 3, 40, 32, 14.99, true],
    ],
  ),
  game(
    'rust',
    'Rust',
    'Wipe auto, Oxide/uMod, map custom et taux configurables.',
    'Automatic wipes, Oxide/uMod, custom maps and adjustable rates.',
    [
      ['small', 'Small', 6, 3, 40, 60, 13.99],
      ['large', 'Large', 12, 5, 80, 200, 27.99, true],
    ],
  ),
  game(
    'valheim',
    'Valheim',
    'Monde dédié persistant pour ton clan, mods BepInEx supportés.',
    'A persistent dedicated world for your clan, BepInEx mods supported.',
    [['clan', 'Clan', 4, 2, 30, 10, 8.99, true]],
  ),
  game(
    'palworld',
    'Palworld',
    "Serveur dédié jusqu'à 32 joueurs, sauvegardes automatiques.",
    'Dedicated server for up to 32 players, with automatic backups.',
    [['guild', 'Guild', 8, 4, 50, 32, 16.99, true]],
  ),
];

const PREVIEW_USER_CODE = 'VK7Q-M4XP';

export function previewDeviceLogin(): DeviceLogin {
  return {
    device_code: 'mock',
    user_code: PREVIEW_USER_CODE,
    verification_uri: `${SERVICE_SITE}/desktop`,
    verification_uri_complete: `${SERVICE_SITE}/desktop?code=${PREVIEW_USER_CODE}`,
    expires_in: 600,
    interval: 3,
  };
}

// Counts polls for the life of the page: the first sign-in succeeds at its fourth poll, a
// later one in the same page at its first.
let previewPolls = 0;

export function previewPoll(): PollResult {
  previewPolls += 1;
  if (mockSetting() !== 'wait' && previewPolls > 3) return { kind: 'ok', token: PREVIEW_TOKEN };
  return { kind: 'pending' };
}

// Copies, so that a screen can never change the sample data for the rest of the page.
export function sample<T>(value: T): T {
  return structuredClone(value);
}
