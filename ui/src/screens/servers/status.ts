import type { Lang } from '../../i18n';
import { lookUpStatus } from '../../shared';
import type { StatusEntry } from '../../shared';
import type { ServerStatus } from '../../api';

/** Labels and dot colours of a game server's `status`. */
const SERVER_STATUS = {
  PENDING: { fr: 'En attente', en: 'Pending', dot: 'mist-400' },
  PROVISIONING: { fr: 'Déploiement…', en: 'Deploying…', dot: 'warn' },
  RUNNING: { fr: 'En ligne', en: 'Online', dot: 'ok' },
  STOPPED: { fr: 'Arrêté', en: 'Stopped', dot: 'mist-500' },
  SUSPENDED: { fr: 'Suspendu', en: 'Suspended', dot: 'danger' },
  TERMINATED: { fr: 'Résilié', en: 'Cancelled', dot: 'mist-500' },
} as const satisfies Readonly<Record<ServerStatus, StatusEntry>>;

export function serverStatus(status: string, lang: Lang) {
  return lookUpStatus(SERVER_STATUS, status, lang);
}

/** Where the five turning toys of the empty state sit, in percent of a square box. */
export const EMPTY_TOYS = [
  { game: 'minecraft', left: 24, top: 10, width: 50 },
  { game: 'cs2', left: 0, top: 4, width: 26 },
  { game: 'valheim', left: 2, top: 56, width: 32 },
  { game: 'rust', left: 66, top: 54, width: 30 },
  { game: 'palworld', left: 74, top: 4, width: 22 },
] as const;
