import { useCallback, useEffect, useRef, useState } from 'react';
import { tokenWasRefused } from '../api/client';
import type { Profile } from '../api/records';
import { keyringBlocksSignIn, keyringStateAfter } from './keyring';
import type { KeyringState } from './keyring';
import { dropHandover } from './rest';
import { completeSignIn, earlyRestoreOutcome, endSession, forgetEarlyRestore, takeOverRestore } from './session';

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
  // What the keyring that keeps the token has to say (a prompt open, missing, locked, failing).
  keyring: KeyringState;
  // Tries the keyring again: stores the token it could not keep, else reads the stored one.
  retryKeyring: () => void;
}

export function useSession(onSignedOut: () => void): SessionState {
  // A restore that ended before the mount gives the first state, so the first screen is drawn
  // at once, without a booting frame before it.
  const [early] = useState(earlyRestoreOutcome);
  const earlySession = early && 'restored' in early ? early.restored : null;
  const [booting, setBooting] = useState(early === undefined);
  const [token, setToken] = useState<string | null>(earlySession?.token ?? null);
  const [profile, setProfile] = useState<Profile | null>(earlySession?.profile ?? null);
  const [ended, setEnded] = useState(early !== undefined && 'refused' in early && early.refused);
  const tokenRef = useRef<string | null>(earlySession?.token ?? null);
  const started = useRef(false);
  const startedEarly = useRef(early !== undefined);

  const signIn = useCallback((next: { token: string; profile: Profile }) => {
    // The profile is always set before the token.
    setProfile(next.profile);
    setToken(next.token);
    tokenRef.current = next.token;
  }, []);

  const [keyring, setKeyring] = useState<KeyringState>(() =>
    early && 'error' in early ? keyringStateAfter(early.error) : 'ready',
  );
  // A token from a sign-in that the keyring could not keep, kept here for the retry.
  const unkeptToken = useRef<string | null>(null);
  const keyringWaits = useCallback(() => setKeyring('waiting'), []);

  const restore = useCallback(async () => {
    try {
      const restored = await takeOverRestore(() => setEnded(true), keyringWaits);
      setKeyring('ready');
      if (restored) signIn(restored);
    } catch (error) {
      setKeyring(keyringStateAfter(error));
    }
  }, [signIn, keyringWaits]);

  useEffect(() => {
    // Once per document, even when strict mode mounts the root twice.
    if (started.current) return;
    started.current = true;
    if (startedEarly.current) {
      forgetEarlyRestore();
      return;
    }
    void restore().then(() => setBooting(false));
  }, [restore]);

  const onToken = useCallback(
    async (fresh: string) => {
      try {
        signIn(await completeSignIn(fresh, keyringWaits));
        unkeptToken.current = null;
        setKeyring('ready');
      } catch (error) {
        const state = keyringStateAfter(error);
        unkeptToken.current = keyringBlocksSignIn(state) ? fresh : null;
        setKeyring(state);
        throw error;
      }
    },
    [signIn, keyringWaits],
  );

  const retryKeyring = useCallback(() => {
    const unkept = unkeptToken.current;
    if (unkept !== null) onToken(unkept).catch(() => {});
    else void restore();
  }, [onToken, restore]);

  const signOut = useCallback(async () => {
    const refused = tokenRef.current !== null && tokenWasRefused(tokenRef.current);
    try {
      await endSession(tokenRef.current);
    } catch {
      return; // the stored token could not be cleared: stay signed in
    }
    setEnded(refused);
    // The next session may be another player's: nothing of this one's servers goes on.
    dropHandover();
    tokenRef.current = null;
    setToken(null);
    setProfile(null);
    onSignedOut();
  }, [onSignedOut]);

  const acknowledgeEnded = useCallback(() => setEnded(false), []);

  return { booting, token, profile, onToken, signOut, ended, acknowledgeEnded, keyring, retryKeyring };
}
