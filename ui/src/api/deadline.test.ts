import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installHostStandIn } from '../testing/hostStandIn';
import type { ServiceAnswer } from '../testing/hostStandIn';
import * as Command from '../host/commands';

// Every call to the service has a deadline, after which the host cancels the request and the
// call fails as unreachable; reads also tell whether the service can be reached.

const host = installHostStandIn();
const api = await import('./index');

const never = () => new Promise<ServiceAnswer>(() => {});

beforeEach(() => {
  vi.useFakeTimers();
  host.clearRecords();
});
afterEach(() => {
  vi.useRealTimers();
});

async function outcomeAfter(call: Promise<unknown>, ms: number): Promise<string> {
  let outcome = 'pending';
  call.then(
    () => (outcome = 'resolved'),
    (error: Error) => (outcome = `${error.name}`),
  );
  await vi.advanceTimersByTimeAsync(ms);
  return outcome;
}

describe('deadlines', () => {
  it.each([
    ['GET /me', () => api.getMe('tok'), api.READ_DEADLINE_MS],
    ['GET /servers', () => api.getServers('tok'), api.READ_DEADLINE_MS],
    ['GET /orders', () => api.getOrders('tok'), api.READ_DEADLINE_MS],
    ['GET /catalog', () => api.getCatalog(), api.READ_DEADLINE_MS],
    ['POST /login', () => api.startDeviceLogin(), api.SIGN_IN_DEADLINE_MS],
    ['POST /token', () => api.pollDeviceToken('dc'), api.SIGN_IN_DEADLINE_MS],
  ] as const)('%s fails as unreachable at its deadline and cancels the request', async (route, call, deadline) => {
    host.route = never;
    const pending = call();
    expect(await outcomeAfter(pending, deadline - 1)).toBe('pending');
    expect(host.cancelled).toEqual([]);
    expect(await outcomeAfter(pending, 1)).toBe('ServiceUnreachableError');
    expect(host.cancelled).toEqual([`https://velto.gg/api/desktop${route.split(' ')[1]}`]);
    expect(host.calls.at(-1)?.command).toBe(Command.HttpFetchCancel);
  });

  it('an answer within the deadline leaves nothing to cancel', async () => {
    host.route = async () => ({ status: 200, body: [] });
    expect(await outcomeAfter(api.getServers('tok'), 0)).toBe('resolved');
    await vi.advanceTimersByTimeAsync(api.READ_DEADLINE_MS * 2);
    expect(host.cancelled).toEqual([]);
  });

  it('sign-out forgets the token even when the service never answers', async () => {
    host.route = never;
    host.storedToken = 'vt_old';
    expect(await outcomeAfter(api.logout('vt_old'), api.READ_DEADLINE_MS)).toBe('resolved');
    expect(host.storedToken).toBeNull();
  });
});

describe('reachability', () => {
  it.each([
    ['no answer', never, false],
    ['a broken connection', () => Promise.reject(new Error('Could not connect')), false],
    ['a server error', async () => ({ status: 502 }), false],
    ['a refused token', async () => ({ status: 401 }), true],
    ['an answer', async () => ({ status: 200, body: [] }), true],
  ] as const)('after %s the service counts as reachable: %s', async (_name, route, reachable) => {
    host.route = async () => ({ status: 200, body: [] });
    await outcomeAfter(api.getOrders('tok'), 0);
    host.route = async () => ({ status: 503 });
    await outcomeAfter(api.getOrders('tok'), 0);
    expect(api.serviceReachable()).toBe(false);
    host.route = async () => ({ status: 200, body: [] });
    await outcomeAfter(api.getOrders('tok'), 0);
    expect(api.serviceReachable()).toBe(true);

    host.route = route;
    await outcomeAfter(api.getServers('tok'), api.READ_DEADLINE_MS);
    expect(api.serviceReachable()).toBe(reachable);
  });
});
