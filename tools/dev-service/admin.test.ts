import { describe, expect, it } from 'vitest';
import { serve } from './testing.ts';

describe('admin overrides', () => {
  it('makes an endpoint answer a status for a number of requests, then as before', async () => {
    const { call } = await serve();
    const set = await call('POST', '/__admin/override', { body: { path: '/api/desktop/catalog', status: 503, times: 2 } });
    expect(set.status).toBe(201);
    expect((await call('GET', '/api/desktop/catalog')).status).toBe(503);
    expect((await call('GET', '/api/desktop/catalog')).status).toBe(503);
    expect((await call('GET', '/api/desktop/catalog')).status).toBe(200);
  });

  it('matches the method when one is given and serves a chosen body', async () => {
    const { call, signIn } = await serve();
    const token = await signIn();
    await call('POST', '/__admin/override', {
      body: { method: 'GET', path: '/api/desktop/servers', status: 200, body: [] },
    });
    expect(await (await call('GET', '/api/desktop/servers', { token })).json()).toEqual([]);
    expect((await call('POST', '/api/desktop/servers', { token })).status).toBe(405);
  });

  it('stalls requests until the overrides are cleared, which lets them go on', async () => {
    const { call, signIn } = await serve();
    const token = await signIn();
    await call('POST', '/__admin/override', { body: { path: '/api/desktop/me', stall: true } });
    let settled = false;
    const stalled = call('GET', '/api/desktop/me', { token }).then((answer) => {
      settled = true;
      return answer;
    });
    // The request has arrived and is held: it is logged without a status.
    await expect
      .poll(async () => {
        const { recent } = await (await call('GET', '/__admin/requests')).json();
        type Logged = { path: string; status: number | null };
        return recent.filter((r: Logged) => r.path === '/api/desktop/me').map((r: Logged) => r.status);
      })
      .toEqual([null]);
    expect(settled).toBe(false);

    expect((await call('DELETE', '/__admin/override')).status).toBe(204);
    const answer = await stalled;
    expect(answer.status).toBe(200);
    expect((await answer.json()).verified).toBe(true);
  });

  it('delays an answer and then gives the overridden status', async () => {
    const { call } = await serve();
    await call('POST', '/__admin/override', { body: { path: '/api/desktop/login', delayMs: 200, status: 500 } });
    const started = performance.now();
    const answer = await call('POST', '/api/desktop/login');
    expect(answer.status).toBe(500);
    expect(performance.now() - started).toBeGreaterThanOrEqual(150);
  });

  it.each([
    ['no path', { status: 500 }],
    ['a path without a slash', { path: 'api/desktop/me', status: 500 }],
    ['a status out of range', { path: '/x', status: 99 }],
    ['nothing to do', { path: '/x' }],
    ['a lower-case method', { path: '/x', method: 'get', status: 500 }],
    ['zero times', { path: '/x', status: 500, times: 0 }],
  ])('refuses an override with %s', async (_, body) => {
    const { call } = await serve();
    const answer = await call('POST', '/__admin/override', { body });
    expect(answer.status).toBe(400);
    expect((await answer.json()).message).toEqual(expect.any(String));
  });
});

describe('admin sign-in calls', () => {
  it('approves the newest pending code when none is named', async () => {
    const { call } = await serve();
    const older = await (await call('POST', '/api/desktop/login')).json();
    const newer = await (await call('POST', '/api/desktop/login')).json();
    const approved = await call('POST', '/__admin/approve');
    expect(await approved.json()).toEqual({ state: 'approved', user_code: newer.user_code });
    const poll = (code: string) => call('POST', '/api/desktop/token', { body: { device_code: code } });
    expect((await poll(newer.device_code)).status).toBe(200);
    expect((await poll(older.device_code)).status).toBe(428);

    await call('POST', '/__admin/approve');
    expect((await poll(older.device_code)).status).toBe(200);
    expect((await call('POST', '/__admin/approve')).status).toBe(404);
  });

  it.each([
    ['an unknown code', 404, { user_code: 'ZZZZ-ZZZZ' }],
    ['a malformed code', 400, { user_code: '<x>' }],
  ])('answers approval of %s with %i', async (_, status, body) => {
    const { call } = await serve();
    expect((await call('POST', '/__admin/approve', { body })).status).toBe(status);
  });

  it('revokes every live token when none is named', async () => {
    const { call, signIn } = await serve();
    const tokens = [await signIn(), await signIn()];
    expect(await (await call('POST', '/__admin/revoke')).json()).toEqual({ revoked: 2 });
    for (const token of tokens) expect((await call('GET', '/api/desktop/orders', { token })).status).toBe(401);
  });

  it('refuses calls made from a web page', async () => {
    const { call } = await serve();
    await call('POST', '/api/desktop/login');
    const answer = await call('POST', '/__admin/approve', { headers: { origin: 'https://attacker.example' } });
    expect(answer.status).toBe(403);
    expect(await (await call('POST', '/__admin/approve')).json()).toMatchObject({ state: 'approved' });
  });

  it('brings the provisioning server up at once, until a reset', async () => {
    const { call, signIn } = await serve();
    const token = await signIn();
    type Listed = { id: string; status: string; address: string | null };
    const provisioning = async () =>
      ((await (await call('GET', '/api/desktop/servers', { token })).json()) as Listed[]).filter((s) => s.status === 'PROVISIONING');
    const [waiting] = await provisioning();
    expect(waiting).toBeDefined();
    expect((await call('POST', '/__admin/provision')).status).toBe(204);
    const servers = (await (await call('GET', '/api/desktop/servers', { token })).json()) as Listed[];
    const running = servers.find((s) => s.id === waiting.id)!;
    expect(running.status).toBe('RUNNING');
    expect(running.address).not.toBeNull();
    await call('POST', '/__admin/reset');
    const again = await signIn();
    const listed = (await (await call('GET', '/api/desktop/servers', { token: again })).json()) as Listed[];
    expect(listed.find((s) => s.id === waiting.id)!.status).toBe('PROVISIONING');
  });

  it("sets a server's status for every session, refuses what is not a server or a status, until a reset", async () => {
    const { call, signIn } = await serve();
    const token = await signIn();
    type Listed = { id: string; status: string };
    const listed = async (as = token) => (await (await call('GET', '/api/desktop/servers', { token: as })).json()) as Listed[];
    const [first, second] = await listed();
    expect(first.status).toBe('RUNNING');

    expect((await call('POST', '/__admin/status', { body: { id: first.id, status: 'STOPPED' } })).status).toBe(204);
    const after = await listed(await signIn());
    expect(after.find((s) => s.id === first.id)!.status).toBe('STOPPED');
    expect(after.find((s) => s.id === second.id)!.status).toBe(second.status);
    expect((await call('POST', '/__admin/status', { body: { id: first.id, status: 'RUNNING' } })).status).toBe(204);
    expect((await listed()).find((s) => s.id === first.id)!.status).toBe('RUNNING');

    const refused: [unknown, number, string][] = [
      [{ id: 'srv_nowhere', status: 'STOPPED' }, 404, 'no_such_server'],
      [{ id: first.id, status: 'stopped' }, 400, 'invalid_status'],
      [{ id: first.id, status: 'ASLEEP' }, 400, 'invalid_status'],
      [{ id: first.id }, 400, 'invalid_status'],
      [{ status: 'STOPPED' }, 404, 'no_such_server'],
    ];
    for (const [body, status, error] of refused) {
      const answer = await call('POST', '/__admin/status', { body });
      expect([answer.status, (await answer.json()).error], JSON.stringify(body)).toEqual([status, error]);
    }

    await call('POST', '/__admin/status', { body: { id: first.id, status: 'SUSPENDED' } });
    await call('POST', '/__admin/reset');
    expect((await listed(await signIn())).find((s) => s.id === first.id)!.status).toBe('RUNNING');
  });

  it('forgets everything on reset', async () => {
    const { call, signIn } = await serve();
    const token = await signIn();
    await call('POST', '/__admin/override', { body: { path: '/api/desktop/catalog', status: 500 } });
    expect((await call('POST', '/__admin/reset')).status).toBe(204);
    expect((await call('GET', '/api/desktop/me', { token })).status).toBe(401);
    expect((await call('GET', '/api/desktop/catalog')).status).toBe(200);
    const { counts } = await (await call('GET', '/__admin/requests')).json();
    expect(counts).toEqual({ 'GET /api/desktop/me': 1, 'GET /api/desktop/catalog': 1 });
  });
});

describe('request log', () => {
  it('counts requests and keeps their headers without any token value', async () => {
    const { call, signIn } = await serve();
    const token = await signIn();
    await call('GET', '/api/desktop/servers', { token, headers: { cookie: 'session=abc123' } });
    await call('GET', '/api/desktop/servers', { token: 'vlt_never-issued' });
    await call('POST', '/__admin/revoke', { body: { token } });
    await call('POST', '/api/desktop/logout', { token });

    const log = await call('GET', '/__admin/requests');
    const text = await log.text();
    expect(text).not.toContain(token.slice(4));
    expect(text).not.toContain('never-issued');
    expect(text).not.toContain('abc123');

    const { counts, recent } = JSON.parse(text);
    expect(counts).toEqual({
      'POST /api/desktop/login': 1,
      'POST /api/desktop/token': 1,
      'GET /api/desktop/servers': 2,
      'POST /api/desktop/logout': 1,
    });
    const servers = recent.filter((r: { path: string }) => r.path === '/api/desktop/servers');
    expect(servers.map((r: { token: string; status: number }) => [r.token, r.status])).toEqual([
      ['valid', 200],
      ['unknown', 401],
    ]);
    expect(servers[0].headers).toMatchObject({ authorization: 'Bearer [redacted]', cookie: '[redacted]' });
    expect(recent.at(-1)).toMatchObject({ method: 'POST', path: '/api/desktop/logout', token: 'revoked', status: 204 });

    expect((await call('DELETE', '/__admin/requests')).status).toBe(204);
    expect(await (await call('GET', '/__admin/requests')).json()).toEqual({ counts: {}, recent: [] });
  });
});
