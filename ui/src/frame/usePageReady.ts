import { useEffect } from 'react';
import { pageReady } from '../host';

/**
 * Tells the host once the page's first screen (past the booting frame) has reached the window:
 * whatever covered the window while the page loaded again (its picture from before a rest) can
 * go. Two frames: the first callback runs before its frame is drawn, the second after it.
 */
export function usePageReady(ready: boolean): void {
  useEffect(() => {
    if (!ready) return;
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => pageReady());
    });
    return () => cancelAnimationFrame(frame);
  }, [ready]);
}
