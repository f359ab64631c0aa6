import { KeyringError, SessionInvalidError } from '../api/errors';
import { getMe, logout, readStoredToken, storeToken } from '../api/operations';
import type { Profile } from '../api/records';

export interface SignedInSession {
  token: string;
  profile: Profile;
}

// Start-up: the stored token, checked against the service. A refused token is forgotten (a
// logout with an empty bearer, then the store cleared); any other failure keeps it for the next
// start and simply shows the sign-in screen, except a keyring that cannot hand the token out:
// that KeyringError reaches the caller, who says why the user is signed out. `onRefused` hears
// of a refused token, `onPrompt` of a keyring prompt that the read waits for.
export async function restoreSession(
  onRefused: () => void = () => {},
  onPrompt?: () => void,
): Promise<SignedInSession | null> {
  try {
    const token = await readStoredToken(onPrompt);
    if (token === null) return null;
    const profile = await getMe(token);
    return { token, profile };
  } catch (error) {
    if (error instanceof KeyringError) throw error;
    if (error instanceof SessionInvalidError) {
      onRefused();
      await logout('').catch(() => {});
    }
    return null;
  }
}

// The restore the page begins before the interface mounts (main.tsx), so that the keyring and
// the service are asked while the page renders its first frame, not only after it; the session
// takes it over when it mounts.
interface BegunRestore {
  result: Promise<SignedInSession | null>;
  refused: boolean;
  prompted: boolean;
  outcome?: RestoreOutcome;
  onRefused?: () => void;
  onPrompt?: () => void;
}
let begun: BegunRestore | null = null;

/** How a restore ended: the session (or none) and whether the service refused the stored token, or the error. */
export type RestoreOutcome = { restored: SignedInSession | null; refused: boolean } | { error: unknown };

export function beginRestore(): void {
  const restore: BegunRestore = { result: Promise.resolve(null), refused: false, prompted: false };
  restore.result = restoreSession(
    () => {
      restore.refused = true;
      restore.onRefused?.();
    },
    () => {
      restore.prompted = true;
      restore.onPrompt?.();
    },
  );
  restore.result.then(
    (restored) => (restore.outcome = { restored, refused: restore.refused }),
    (error: unknown) => (restore.outcome = { error }),
  );
  begun = restore;
}

/**
 * The document came with the sign-in screen drawn in it: the host serves that one only when the
 * keyring has answered, as the document was asked for, that it holds no token. The restore has
 * then ended before it began, and the first render is that screen.
 */
export function beginSignedOut(): void {
  const outcome: RestoreOutcome = { restored: null, refused: false };
  begun = { result: Promise.resolve(null), refused: false, prompted: false, outcome };
}

/**
 * How the restore begun early ended, when it has ended before the interface mounts (often so
 * when signed out: the host has the keyring's answer ready). The interface then draws its first
 * screen at once instead of the booting frame. Reading it takes nothing over.
 */
export function earlyRestoreOutcome(): RestoreOutcome | undefined {
  return begun?.outcome;
}

/** Forgets the early restore once the interface has taken its outcome, so that a retry asks again. */
export function forgetEarlyRestore(): void {
  begun = null;
}

/**
 * The restore begun early, the first time, with `onRefused` and `onPrompt` told at once of
 * what it has met already; else a new one (a retry, or no early start).
 */
export function takeOverRestore(onRefused: () => void, onPrompt?: () => void): Promise<SignedInSession | null> {
  const early = begun;
  begun = null;
  if (early === null) return restoreSession(onRefused, onPrompt);
  early.onRefused = onRefused;
  early.onPrompt = onPrompt;
  if (early.refused) onRefused();
  if (early.prompted) onPrompt?.();
  return early.result;
}

// A fresh token from the sign-in: stored first, then the profile read with it. Fails when
// either step fails; the sign-in screen then keeps polling, unless the keyring could not keep
// the token (a KeyringError), which stops it.
export async function completeSignIn(token: string, onPrompt?: () => void): Promise<SignedInSession> {
  await storeToken(token, onPrompt);
  const profile = await getMe(token);
  return { token, profile };
}

// Ends the session on the service and forgets the stored token. Rejects only when the store
// could not be cleared, in which case the session stays as it was.
export async function endSession(token: string | null): Promise<void> {
  if (token !== null) await logout(token);
}
