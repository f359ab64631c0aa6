export { useSession } from './useSession';
export type { SessionState } from './useSession';
export { restoreSession, completeSignIn, endSession } from './session';
export type { SignedInSession } from './session';
export { endsSession, signOutQuietly } from './signOut';
export { keyringBlocksSignIn, keyringLine, keyringStateAfter } from './keyring';
export type { KeyringLine, KeyringState } from './keyring';
