import { useEffect } from 'react';
import { afterReadsSettle } from '../api/client';
import { pageReady } from '../host';

/**
 * Tells the host once the page's first screen (past the booting frame) has reached the window
 * with its data: whatever covered the window while the page loaded again (its picture from
 * before a rest) can go without the screen's placeholders showing in between. Once the reads
 * the screen started have their answers, two frames: the first callback runs before its frame
 * is drawn, the second after it.
 */
export function usePageReady(ready: boolean): void {
  useEffect(() => {
    if (!ready) return;
    let frame = 0;
    const cancel = afterReadsSettle(() => {
      frame = requestAnimationFrame(() => {
        frame = requestAnimationFrame(() => pageReady());
      });
    });
    return () => {
      cancel();
      cancelAnimationFrame(frame);
    };
  }, [ready]);
}
