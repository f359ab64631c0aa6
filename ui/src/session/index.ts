export { useSession } from './useSession';
export { endsSession, signOutQuietly } from './signOut';
export { keyringBlocksSignIn, keyringLine } from './keyring';
export type { KeyringState } from './keyring';
