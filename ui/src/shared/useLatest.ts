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
