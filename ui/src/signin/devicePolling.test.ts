import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { KeyringError } from '../api/errors';
import type { DeviceLogin, PollResult } from '../api/records';
import { startPolling } from './devicePolling';

const LOGIN: DeviceLogin = {
  device_code: 'dc',
  user_code: 'ABCD-EFGH',
  verification_uri: 'https://velto.gg/desktop',
  verification_uri_complete: 'https://velto.gg/desktop?code=ABCD-EFGH',
  expires_in: 600,
  interval: 3,
};

// A poll whose answers the test gives one by one, recording when each request went out.
function scriptedPoll() {
  const sentAt: number[] = [];
  const pending: { resolve: (r: PollResult) => void; reject: (e: Error) => void }[] = [];
  const poll = (code: string) => {
    expect(code).toBe('dc');
    sentAt.push(Date.now());
    return new Promise<PollResult>((resolve, reject) => pending.push({ resolve, reject }));
  };
  const answer = async (result: PollResult | Error) => {
    const next = pending.shift();
    if (!next) throw new Error('no poll in flight');
    if (result instanceof Error) next.reject(result);
    else next.resolve(result);
    await vi.advanceTimersByTimeAsync(0);
  };
  return { poll, sentAt, inFlight: () => pending.length, answer };
}

let start: number;
beforeEach(() => {
  vi.useFakeTimers();
  start = Date.now();
});
afterEach(() => vi.useRealTimers());

function handlers(onToken: (token: string) => Promise<void> = async () => {}) {
  return { onToken: vi.fn(onToken), onExpired: vi.fn() };
}

describe('startPolling', () => {
  it('first polls one interval after the code is shown, then one interval after each answer', async () => {
    const script = scriptedPoll();
    startPolling(LOGIN, handlers(), script.poll);
    await vi.advanceTimersByTimeAsync(2999);
    expect(script.sentAt).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(script.sentAt).toEqual([start + 3000]);
    // The request takes 5 s: no second poll overlaps it, and the next waits a full interval.
    await vi.advanceTimersByTimeAsync(5000);
    expect(script.inFlight()).toBe(1);
    await script.answer({ kind: 'pending' });
    await vi.advanceTimersByTimeAsync(3000);
    expect(script.sentAt).toEqual([start + 3000, start + 11000]);
  });

  it('keeps waiting through failures and a refused hand-over, and stops once the token is taken', async () => {
    const script = scriptedPoll();
    let accept = false;
    const h = handlers(async () => {
      if (!accept) throw new Error('keyring');
    });
    startPolling(LOGIN, h, script.poll);
    await vi.advanceTimersByTimeAsync(3000);
    await script.answer(new Error('HTTP 500'));
    await vi.advanceTimersByTimeAsync(3000);
    await script.answer({ kind: 'ok', token: 'vt_1' });
    expect(h.onToken).toHaveBeenCalledWith('vt_1');
    accept = true;
    await vi.advanceTimersByTimeAsync(3000);
    await script.answer({ kind: 'ok', token: 'vt_2' });
    expect(h.onToken).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(script.sentAt).toHaveLength(3);
    expect(h.onExpired).not.toHaveBeenCalled();
  });

  it('stops at once when the keyring cannot keep the token, and says why', async () => {
    const script = scriptedPoll();
    const notKept = vi.fn();
    const refusal = new KeyringError('absent', 'no keyring: no Secret Service available');
    const h = { ...handlers(async () => Promise.reject(refusal)), onTokenNotKept: notKept };
    startPolling(LOGIN, h, script.poll);
    await vi.advanceTimersByTimeAsync(3000);
    await script.answer({ kind: 'ok', token: 'vt_1' });
    expect(notKept).toHaveBeenCalledWith(refusal);
    // No further poll: each would only have the service mint another token with nowhere to go.
    await vi.advanceTimersByTimeAsync(60_000);
    expect(script.sentAt).toHaveLength(1);
    expect(h.onExpired).not.toHaveBeenCalled();
  });

  it('ends at once on an expired answer', async () => {
    const script = scriptedPoll();
    const h = handlers();
    startPolling(LOGIN, h, script.poll);
    await vi.advanceTimersByTimeAsync(3000);
    await script.answer({ kind: 'expired' });
    expect(h.onExpired).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(script.sentAt).toHaveLength(1);
  });

  it('expires at the first poll time past the deadline without sending that poll', async () => {
    const script = scriptedPoll();
    const h = handlers();
    startPolling(LOGIN, h, script.poll);
    for (let second = 3; second <= 600; second += 3) {
      await vi.advanceTimersByTimeAsync(3000);
      await script.answer({ kind: 'pending' });
    }
    expect(script.sentAt).toHaveLength(200);
    expect(script.sentAt.at(-1)).toBe(start + 600_000);
    expect(h.onExpired).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(3000);
    expect(h.onExpired).toHaveBeenCalledTimes(1);
    expect(script.sentAt).toHaveLength(200);
  });

  it('ignores an answer that arrives after stop, even a token', async () => {
    const script = scriptedPoll();
    const h = handlers();
    const stop = startPolling(LOGIN, h, script.poll);
    await vi.advanceTimersByTimeAsync(3000);
    stop();
    await script.answer({ kind: 'ok', token: 'vt_late' });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(h.onToken).not.toHaveBeenCalled();
    expect(h.onExpired).not.toHaveBeenCalled();
    expect(script.sentAt).toHaveLength(1);
  });

  it('stop before the first poll cancels it', async () => {
    const script = scriptedPoll();
    startPolling(LOGIN, handlers(), script.poll)();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(script.sentAt).toEqual([]);
  });

  it.each([
    ['missing', undefined],
    ['zero', 0],
    ['not a number', 'soon'],
  ])('an interval that is %s polls every 5 s, never in a loop', async (_name, interval) => {
    const script = scriptedPoll();
    startPolling({ ...LOGIN, interval: interval as unknown as number }, handlers(), script.poll);
    await vi.advanceTimersByTimeAsync(4999);
    expect(script.sentAt).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await script.answer({ kind: 'pending' });
    await vi.advanceTimersByTimeAsync(5000);
    expect(script.sentAt).toEqual([start + 5000, start + 10000]);
  });
});
