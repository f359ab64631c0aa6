import { useLayoutEffect, useRef } from 'react';

/**
 * The latest value of a prop, for callbacks that fire after the render that passed it: a
 * 401 that arrives once the screen has gone must still reach the current sign-out routine.
 */
export function useLatest<T>(value: T): { readonly current: T } {
  const ref = useRef(value);
  useLayoutEffect(() => {
    ref.current = value;
  });
  return ref;
}

/** Runs the sign-out routine; its own failure (the keyring refusing) is not this screen's to show. */
export function signOutQuietly(onSignOut: () => unknown): void {
  Promise.resolve()
    .then(onSignOut)
    .catch(() => {});
}
