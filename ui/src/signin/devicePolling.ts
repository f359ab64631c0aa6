import { KeyringError } from '../api/errors';
import { pollDeviceToken } from '../api/operations';
import type { DeviceLogin, PollResult } from '../api/records';

export interface PollingHandlers {
  // Hands the token over; a rejection counts as a failed poll and polling goes on, unless it is
  // a KeyringError: with nowhere to keep a token, every further poll would only have the
  // service mint another one, so polling stops and `onTokenNotKept` hears why.
  onToken: (token: string) => Promise<void>;
  onExpired: () => void;
  onTokenNotKept?: (error: KeyringError) => void;
}

export type PollOnce = (deviceCode: string) => Promise<PollResult>;

// The service always sends both; should one be missing or nonsensical, poll at the device
// grant's usual pace rather than in a tight loop.
const FALLBACK_INTERVAL_S = 5;
const FALLBACK_EXPIRES_S = 600;

function positiveSeconds(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : fallback;
}

// Polls for the token of a device login until it arrives, the code expires or the returned
// stop function is called. One poll at a time: the next is scheduled `interval` seconds after
// the previous one has finished, and nothing is sent once the local deadline has passed.
// After stop, answers still in flight are ignored, whatever they say.
export function startPolling(
  login: DeviceLogin,
  handlers: PollingHandlers,
  poll: PollOnce = pollDeviceToken,
): () => void {
  const deadline = Date.now() + positiveSeconds(login.expires_in, FALLBACK_EXPIRES_S) * 1000;
  const period = positiveSeconds(login.interval, FALLBACK_INTERVAL_S) * 1000;
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | undefined;

  const scheduleNext = () => {
    if (!stopped) timer = setTimeout(() => void pollOnce(), period);
  };

  async function pollOnce() {
    timer = undefined;
    if (Date.now() > deadline) {
      stopped = true;
      handlers.onExpired();
      return;
    }
    let result;
    try {
      result = await poll(login.device_code);
    } catch {
      scheduleNext();
      return;
    }
    if (stopped) return;
    if (result.kind === 'expired') {
      stopped = true;
      handlers.onExpired();
      return;
    }
    if (result.kind === 'ok') {
      try {
        await handlers.onToken(result.token);
        return;
      } catch (error) {
        if (error instanceof KeyringError) {
          const stoppedMeanwhile = stopped;
          stopped = true;
          if (!stoppedMeanwhile) handlers.onTokenNotKept?.(error);
          return;
        }
        // The session could not take the token over: try again with the same code.
      }
    }
    scheduleNext();
  }

  scheduleNext();
  return () => {
    stopped = true;
    if (timer !== undefined) clearTimeout(timer);
  };
}
