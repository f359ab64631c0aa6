import { describe, expect, it } from 'vitest';
import * as Command from '../host/commands';
import { serviceSuite } from '../testing/serviceSuite';

// The client in host mode, its requests carried to a real local HTTP server.

let api: typeof import('./index');

const suite = serviceSuite(async () => {
  api = await import('./index');
});

async function outcome(run: () => Promise<unknown>): Promise<string> {
  try {
    return `ok ${JSON.stringify(await run())}`;
  } catch (error) {
    if (error instanceof api.SessionInvalidError) return 'session invalid';
    return `error ${(error as Error).message}`;
  }
}

describe('status mapping', () => {
  const profile = { id: 'u1', name: 'Ana', image: null, verified: true, memberSince: '2026-11-08T14:20:00.000Z' };
  const cases: [string, string, () => Promise<unknown>, number, string | undefined, string][] = [
    ['getMe 200', 'GET /api/desktop/me', () => api.getMe('tok'), 200, JSON.stringify(profile), `ok ${JSON.stringify(profile)}`],
    ['getMe 401', 'GET /api/desktop/me', () => api.getMe('tok'), 401, '{}', 'session invalid'],
    ['getServers 401', 'GET /api/desktop/servers', () => api.getServers('tok'), 401, undefined, 'session invalid'],
    ['getServers 500', 'GET /api/desktop/servers', () => api.getServers('tok'), 500, 'oops', 'error HTTP 500'],
    ['getOrders 200', 'GET /api/desktop/orders', () => api.getOrders('tok'), 200, '[]', 'ok []'],
    ['getOrders malformed body', 'GET /api/desktop/orders', () => api.getOrders('tok'), 200, '<html>', 'error'],
    ['getCatalog 401 is ordinary', 'GET /api/desktop/catalog', () => api.getCatalog(), 401, undefined, 'error HTTP 401'],
    ['startDeviceLogin 503', 'POST /api/desktop/login', () => api.startDeviceLogin(), 503, undefined, 'error HTTP 503'],
    ['poll 428', 'POST /api/desktop/token', () => api.pollDeviceToken('dc'), 428, 'not json', 'ok {"kind":"pending"}'],
    ['poll 410', 'POST /api/desktop/token', () => api.pollDeviceToken('dc'), 410, 'not json', 'ok {"kind":"expired"}'],
    ['poll 400', 'POST /api/desktop/token', () => api.pollDeviceToken('dc'), 400, '{}', 'error HTTP 400'],
    ['poll 401 is ordinary', 'POST /api/desktop/token', () => api.pollDeviceToken('dc'), 401, '{}', 'error HTTP 401'],
    ['poll 200', 'POST /api/desktop/token', () => api.pollDeviceToken('dc'), 200, '{"access_token":"vt_abc","token_type":"bearer"}', 'ok {"kind":"ok","token":"vt_abc"}'],
    ['poll 200 without token', 'POST /api/desktop/token', () => api.pollDeviceToken('dc'), 200, '{}', 'error'],
  ];
  it.each(cases)('%s', async (_name, route, run, status, body, expected) => {
    suite.server.answer(route, { status, ...(body === undefined ? {} : { body }) });
    const result = await outcome(run);
    if (expected === 'error') expect(result).toMatch(/^error (?!HTTP)/);
    else expect(result).toBe(expected);
  });

  it('a broken connection and an address refused by the host are ordinary errors', async () => {
    suite.server.answer('GET /api/desktop/servers', { status: 200, drop: true });
    expect(await outcome(() => api.getServers('tok'))).toMatch(/^error /);
    suite.host.serviceOrigin = 'http://127.0.0.1:9'; // nothing listens there
    expect(await outcome(() => api.getMe('tok'))).toMatch(/^error /);
  });
});

describe('requests', () => {
  it('authorised reads send the bearer token and no body', async () => {
    suite.server.answer('GET /api/desktop/servers', { status: 200, body: '[]' });
    await api.getServers('vt_secret');
    expect(suite.server.received).toHaveLength(1);
    expect(suite.server.received[0]).toMatchObject({ method: 'GET', body: '', headers: { authorization: 'Bearer vt_secret' } });
  });

  it('the catalogue and the device login are sent without a token', async () => {
    suite.server.answer('GET /api/desktop/catalog', { status: 200, body: '[]' });
    suite.server.answer('POST /api/desktop/login', { status: 200, body: '{}' });
    await api.getCatalog();
    await api.startDeviceLogin();
    expect(suite.server.received.map((r) => [r.method, r.path, r.headers.authorization, r.body])).toEqual([
      ['GET', '/api/desktop/catalog', undefined, ''],
      ['POST', '/api/desktop/login', undefined, ''],
    ]);
  });

  it('a poll sends only the device code as JSON', async () => {
    suite.server.answer('POST /api/desktop/token', { status: 428 });
    await api.pollDeviceToken('dc-é/1');
    const [poll] = suite.server.received;
    expect(poll?.headers['content-type']).toBe('application/json');
    expect(JSON.parse(poll?.body ?? '')).toEqual({ device_code: 'dc-é/1' });
  });

  it('a body larger than one chunk arrives whole', async () => {
    const servers = Array.from({ length: 2000 }, (_, i) => ({ id: `s${i}`, name: `Serveur ${i} — é` }));
    suite.server.answer('GET /api/desktop/servers', { status: 200, body: JSON.stringify(servers) });
    expect(await api.getServers('tok')).toEqual(servers);
  });
});

describe('logout', () => {
  it.each([
    ['the service answers 500', { status: 500 }],
    ['the service is unreachable', { status: 200, drop: true }],
  ])('clears the stored token when %s', async (_name, answer) => {
    suite.host.storedToken = 'vt_old';
    suite.server.answer('POST /api/desktop/logout', answer);
    await expect(api.logout('vt_old')).resolves.toBeUndefined();
    expect(suite.server.received[0]?.headers.authorization).toBe('Bearer vt_old');
    expect(suite.host.storedToken).toBeNull();
  });

  it('fails when the host cannot clear the token', async () => {
    suite.host.storedToken = 'vt_old';
    suite.server.answer('POST /api/desktop/logout', { status: 204 });
    suite.host.failing.set(Command.TokenClear, 'keyring locked');
    await expect(api.logout('vt_old')).rejects.toThrow('keyring locked');
    suite.host.failing.clear();
    expect(suite.host.storedToken).toBe('vt_old');
  });
});

describe('token store wrappers', () => {
  it.each([
    [null, null],
    ['', null],
    ['vt_kept', 'vt_kept'],
  ])('a stored %j reads as %j', async (stored, expected) => {
    suite.host.storedToken = stored;
    expect(await api.readStoredToken()).toBe(expected);
  });

  it('storeToken passes the token to token_set', async () => {
    await api.storeToken('vt_new');
    expect(suite.host.calls.at(-1)).toEqual({ command: Command.TokenSet, args: { token: 'vt_new' } });
  });
});
