import { useCallback, useEffect, useRef, useState } from 'react';
import { tokenWasRefused } from '../api/client';
import type { Profile } from '../api/records';
import { completeSignIn, endSession, restoreSession } from './session';

export interface SessionState {
  booting: boolean;
  token: string | null;
  profile: Profile | null;
  // Given to the sign-in screen: completes once signed in, rejects otherwise.
  onToken: (token: string) => Promise<void>;
  // Given to the screens that read with the token; never rejects.
  signOut: () => Promise<void>;
  // The last session ended because the service refused its token; false again once a new
  // sign-in starts (`acknowledgeEnded`).
  ended: boolean;
  acknowledgeEnded: () => void;
}

export function useSession(onSignedOut: () => void): SessionState {
  const [booting, setBooting] = useState(true);
  const [token, setToken] = useState<string | null>(null);
  const [profile, setProfile] = useState<Profile | null>(null);
  const [ended, setEnded] = useState(false);
  const tokenRef = useRef<string | null>(null);
  const started = useRef(false);

  const signIn = useCallback((next: { token: string; profile: Profile }) => {
    // The profile is always set before the token.
    setProfile(next.profile);
    setToken(next.token);
    tokenRef.current = next.token;
  }, []);

  useEffect(() => {
    // Once per document, even when strict mode mounts the root twice.
    if (started.current) return;
    started.current = true;
    void restoreSession(() => setEnded(true)).then((restored) => {
      if (restored) signIn(restored);
      setBooting(false);
    });
  }, [signIn]);

  const onToken = useCallback(
    async (fresh: string) => {
      signIn(await completeSignIn(fresh));
    },
    [signIn],
  );

  const signOut = useCallback(async () => {
    const refused = tokenRef.current !== null && tokenWasRefused(tokenRef.current);
    try {
      await endSession(tokenRef.current);
    } catch {
      return; // the stored token could not be cleared: stay signed in
    }
    setEnded(refused);
    tokenRef.current = null;
    setToken(null);
    setProfile(null);
    onSignedOut();
  }, [onSignedOut]);

  const acknowledgeEnded = useCallback(() => setEnded(false), []);

  return { booting, token, profile, onToken, signOut, ended, acknowledgeEnded };
}
