import { formatDate } from '../../i18n';

/** Mebibytes as gigabytes, written the same in both languages: 6144 gives "6", 1536 "1.5". */
export function memoryGb(ramMb: number): string {
  return String(ramMb / 1024);
}

interface ResourceFacts {
  plan: { ramMb: number; vcpu: number; diskGb: number };
  expiresAt: string | null;
}

/** "6 Go · 2 vCPU · 40 Go SSD · renouvellement le 14 janvier 2027" and its English twin. */
export function resourceLine(
  server: ResourceFacts,
  t: (fr: string, en: string) => string,
  locale: string,
): string {
  const gb = t('Go', 'GB');
  const parts = [
    `${memoryGb(server.plan.ramMb)} ${gb}`,
    `${server.plan.vcpu} vCPU`,
    `${server.plan.diskGb} ${gb} SSD`,
  ];
  if (server.expiresAt) {
    parts.push(`${t('renouvellement le', 'renews on')} ${formatDate(server.expiresAt, locale)}`);
  }
  return parts.join(' · ');
}
