import { useCallback, useEffect, useRef, useState } from 'react';
import { useLatest } from './useLatest';

export interface ServiceReadOptions {
  /** Reads again on this beat for as long as the component is mounted. */
  refreshMs?: number;
  /**
   * Hears every failure of the latest read, even one that settles after the component has
   * gone (a refused token still ends the session). True when it has dealt with the error
   * itself, so that the read does not count as failed.
   */
  onError?: (error: unknown) => boolean;
}

export interface ServiceRead<T> {
  /** The last value read, kept through later failures; null until the first arrives. */
  data: T | null;
  /** When `data` arrived. */
  loadedAt: Date | null;
  /** Whether the latest read that settled failed. */
  failed: boolean;
  /** Reads again now. */
  reload: () => void;
}

interface Outcome<T> {
  data: T | null;
  loadedAt: Date | null;
  failed: boolean;
}

/**
 * Reads with `load` when mounted, again whenever `load` changes and on the `refreshMs` beat.
 * Only the answer to the latest read counts: an earlier one that settles later is dropped.
 */
export function useServiceRead<T>(load: () => Promise<T>, { refreshMs, onError }: ServiceReadOptions = {}): ServiceRead<T> {
  const [outcome, setOutcome] = useState<Outcome<T>>({ data: null, loadedAt: null, failed: false });
  const errorHandler = useLatest(onError);
  const latestRead = useRef(0);
  const mounted = useRef(false);

  const read = useCallback(() => {
    const request = ++latestRead.current;
    const isLatest = () => request === latestRead.current;
    load().then(
      (data) => {
        if (mounted.current && isLatest()) setOutcome({ data, loadedAt: new Date(), failed: false });
      },
      (error: unknown) => {
        if (!isLatest() || errorHandler.current?.(error) === true) return;
        if (mounted.current) setOutcome((previous) => ({ ...previous, failed: true }));
      },
    );
  }, [load, errorHandler]);

  useEffect(() => {
    mounted.current = true;
    read();
    const timer = refreshMs === undefined ? undefined : setInterval(read, refreshMs);
    return () => {
      mounted.current = false;
      clearInterval(timer);
    };
  }, [read, refreshMs]);

  return { ...outcome, reload: read };
}
