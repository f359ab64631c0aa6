import type { DownloadEvent } from './state';

/**
 * Turns the download events into a percentage of bytes received. Gives the new percentage
 * for a Progress event (null while the total is unknown) and undefined for the others,
 * which leave the shown state as it is.
 */
export function createProgressCounter(): (event: DownloadEvent) => number | null | undefined {
  let total = 0;
  let received = 0;
  return (event) => {
    switch (event.event) {
      case 'Started':
        total = event.data.contentLength ?? 0;
        return undefined;
      case 'Progress':
        received += event.data.chunkLength;
        return total === 0 ? null : Math.min(100, Math.round((received * 100) / total));
      default:
        return undefined;
    }
  };
}
