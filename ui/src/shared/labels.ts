import type { Lang } from '../i18n';
import type { DotColour } from './StatusDot';

/** One entry of a status vocabulary: both labels and the dot colour. */
export interface StatusEntry {
  fr: string;
  en: string;
  dot: DotColour;
}

/**
 * Looks a status up in a vocabulary. A value the service adds later still gets a pill: its
 * own text in a neutral colour, rather than a blank or a broken card.
 */
export function lookUpStatus(
  vocabulary: Readonly<Record<string, StatusEntry>>,
  status: string,
  lang: Lang,
): { label: string; dot: DotColour } {
  const entry = Object.hasOwn(vocabulary, status) ? vocabulary[status] : undefined;
  if (!entry) return { label: status, dot: 'mist-400' };
  return { label: lang === 'fr' ? entry.fr : entry.en, dot: entry.dot };
}
