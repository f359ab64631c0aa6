import { SessionInvalidError } from '../api/errors';

/** Runs the sign-out routine; its own failure (the keyring refusing) is not the caller's to show. */
export function signOutQuietly(onSignOut: () => unknown): void {
  Promise.resolve()
    .then(onSignOut)
    .catch(() => {});
}

/**
 * Ends the session when `error` says the service refused its token, as a screen's read may
 * learn even after the screen has gone; true when it did.
 */
export function endsSession(error: unknown, onSignOut: () => unknown): boolean {
  if (!(error instanceof SessionInvalidError)) return false;
  signOutQuietly(onSignOut);
  return true;
}
