import { SessionInvalidError } from '../api/errors';
import { getMe, logout, readStoredToken, storeToken } from '../api/operations';
import type { Profile } from '../api/records';

export interface SignedInSession {
  token: string;
  profile: Profile;
}

// Start-up: the stored token, checked against the service. A refused token is forgotten (a
// logout with an empty bearer, then the store cleared); any other failure keeps it for the next
// start and simply shows the sign-in screen. `onRefused` hears of a refused token.
export async function restoreSession(onRefused: () => void = () => {}): Promise<SignedInSession | null> {
  try {
    const token = await readStoredToken();
    if (token === null) return null;
    const profile = await getMe(token);
    return { token, profile };
  } catch (error) {
    if (error instanceof SessionInvalidError) {
      onRefused();
      await logout('').catch(() => {});
    }
    return null;
  }
}

// A fresh token from the sign-in: stored first, then the profile read with it. Fails when
// either step fails; the sign-in screen then keeps polling.
export async function completeSignIn(token: string): Promise<SignedInSession> {
  await storeToken(token);
  const profile = await getMe(token);
  return { token, profile };
}

// Ends the session on the service and forgets the stored token. Rejects only when the store
// could not be cleared, in which case the session stays as it was.
export async function endSession(token: string | null): Promise<void> {
  if (token !== null) await logout(token);
}
