import { KeyringError } from '../api/errors';
import type { KeyringProblem } from '../api/errors';

// What the session knows of the keyring that keeps its token: nothing to say ('ready'), a
// prompt open that a token call waits for ('waiting'), or why the last token call failed.
export type KeyringState = 'ready' | 'waiting' | KeyringProblem;

// The state a failed token call leaves: its keyring problem, else nothing to say.
export function keyringStateAfter(error: unknown): KeyringState {
  return error instanceof KeyringError ? error.problem : 'ready';
}

export interface KeyringLine {
  fr: string;
  en: string;
  /** The user can act and then try again. */
  retry: boolean;
}

// The one place that words each keyring state for the user.
const LINES: Record<Exclude<KeyringState, 'ready'>, KeyringLine> = {
  waiting: {
    fr: 'Velto attend ton trousseau de clés…',
    en: 'Waiting for your keyring…',
    retry: false,
  },
  absent: {
    fr: "Aucun trousseau de clés n'est disponible : installe gnome-keyring ou KeePassXC, puis réessaie.",
    en: 'No keyring is available: install gnome-keyring or KeePassXC, then try again.',
    retry: true,
  },
  locked: {
    fr: 'Ton trousseau est verrouillé. Déverrouille-le pour te reconnecter.',
    en: 'Your keyring is locked. Unlock it to sign in again.',
    retry: true,
  },
  failed: {
    fr: 'Ton trousseau de clés ne répond pas comme il le devrait (KWallet a besoin du paquet libqca-qt5-2-plugins). Répare-le ou installe gnome-keyring, puis réessaie.',
    en: "Your keyring doesn't answer as it should (KWallet needs the libqca-qt5-2-plugins package). Repair it or install gnome-keyring, then try again.",
    retry: true,
  },
};

export function keyringLine(state: KeyringState): KeyringLine | null {
  return state === 'ready' ? null : LINES[state];
}

// A problem the user must solve before a token can be kept: no sign-in starts meanwhile.
export function keyringBlocksSignIn(state: KeyringState): boolean {
  return state === 'absent' || state === 'locked' || state === 'failed';
}
