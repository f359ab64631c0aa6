import type { FailureCause } from './state';

// The updater's error texts, sorted into the causes the banner can name. The raw text is never
// shown: it is the host's, in English, and may be long.
const CAUSES: [FailureCause, RegExp][] = [
  ['cancelled', /^Update cancelled/],
  [
    'signature',
    /signature verification failed|signed for version|different key|Invalid encoding|could not be decoded|signature algorithm/i,
  ],
  ['disk', /No space left/i],
  ['permission', /Permission denied|Authentication failed|Operation not permitted/i],
  [
    'download',
    /Download request failed|Could not connect|Connection|resolv|timed out|TLS|certificate|Network|unreachable|Could not fetch/i,
  ],
];

/** The cause named by an installation's error text, or null when it names none of them. */
export function failureCause(message: string): FailureCause | null {
  return CAUSES.find(([, pattern]) => pattern.test(message))?.[0] ?? null;
}
