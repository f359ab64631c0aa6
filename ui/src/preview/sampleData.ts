import type { CatalogGame, DeviceLogin, GameServer, Order, PollResult, Profile } from '../api/records';
import sampleData from './sample-data.json';
import { mockSetting } from './mockSetting';
import { SERVICE_SITE } from '../api/site';

// Sample data of preview mode: the whole interface runs on it in an ordinary browser. The dev
// service serves the same records from the same file.

export const PREVIEW_TOKEN_KEY = 'velto.mock.token';
const PREVIEW_TOKEN = 'velto_preview_3f9c2a7d1e';


interface SampleData {
  profile: Profile;
  servers: GameServer[];
  orders: Order[];
  games: Omit<CatalogGame, 'url'>[];
  // What changes once the server being set up is ready (the dev service applies it too).
  provisioned: { servers: Record<string, Partial<GameServer>> };
}

const SAMPLE = sampleData as SampleData;

export const PREVIEW_PROFILE: Profile = SAMPLE.profile;
export const PREVIEW_SERVERS: GameServer[] = SAMPLE.servers;
export const PREVIEW_ORDERS: Order[] = SAMPLE.orders;
/** The servers once the one being set up is ready. */
export const PREVIEW_SERVERS_PROVISIONED: GameServer[] = SAMPLE.servers.map((server) => ({
  ...server,
  ...SAMPLE.provisioned.servers[server.id],
}));
/** The preview's server being set up comes online this long after the page first lists them. */
export const PREVIEW_PROVISION_MS = 60_000;
export const PREVIEW_CATALOG: CatalogGame[] = SAMPLE.games.map((game) => ({
  ...game,
  url: `${SERVICE_SITE}/jeux/${game.slug}`,
}));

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
