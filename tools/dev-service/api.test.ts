import { describe, expect, it } from 'vitest';
import { serve } from './testing.ts';

const AUTHORISED = ['/api/desktop/me', '/api/desktop/servers', '/api/desktop/orders'];

describe('authorised reads', () => {
  it.each(AUTHORISED)('%s answers 401 without a token, with an unknown one and after revocation', async (path) => {
    const { call, signIn } = await serve();
    const token = await signIn();
    expect((await call('GET', path, { token })).status).toBe(200);

    expect((await call('GET', path)).status).toBe(401);
    expect((await call('GET', path, { token: 'vlt_not-issued' })).status).toBe(401);
    expect((await call('GET', path, { headers: { authorization: token } })).status).toBe(401);

    await call('POST', '/__admin/revoke', { body: { token } });
    const refused = await call('GET', path, { token });
    expect(refused.status).toBe(401);
    expect(refused.headers.get('www-authenticate')).toBe('Bearer');
  });

  it('answers the records of the signed-in player', async () => {
    const { call, signIn } = await serve();
    const token = await signIn();
    const me = await (await call('GET', '/api/desktop/me', { token })).json();
    expect(me).toMatchObject({ verified: true, image: null });
    expect(me.memberSince).toMatch(/^2026-11-/);

    const servers = await (await call('GET', '/api/desktop/servers', { token })).json();
    expect(servers.map((s: { status: string; game: { slug: string } }) => [s.game.slug, s.status])).toEqual([
      ['minecraft', 'RUNNING'],
      ['valheim', 'STOPPED'],
      ['cs2', 'PROVISIONING'],
    ]);
    expect(servers[2]).toMatchObject({ address: null, expiresAt: null, region: 'eu-west' });
    expect(servers[0].plan).toEqual({ name: 'Pro', ramMb: 6144, vcpu: 2, diskGb: 40, slots: 40 });

    const orders = await (await call('GET', '/api/desktop/orders', { token })).json();
    expect(orders.map((o: { status: string; amountCents: number }) => [o.status, o.amountCents])).toEqual([
      ['PENDING', 1499],
      ['PAID', 1199],
      ['PAID', 899],
    ]);
  });

  it('brings the provisioning server up once its time has passed since the sign-in', async () => {
    const { call, signIn } = await serve({ provisionAfterSeconds: 0.3 });
    const token = await signIn();
    const cs2 = async () =>
      (await (await call('GET', '/api/desktop/servers', { token })).json()).find(
        (s: { game: { slug: string } }) => s.game.slug === 'cs2',
      );
    expect((await cs2()).status).toBe('PROVISIONING');
    await expect.poll(async () => (await cs2()).status, { timeout: 5000 }).toBe('RUNNING');
    const running = await cs2();
    expect(running.address).toMatch(/^[\d.]+:\d+$/);
    expect(running.expiresAt).not.toBeNull();
    const orders = await (await call('GET', '/api/desktop/orders', { token })).json();
    expect(orders[0].status).toBe('PAID');
  });
});

describe('public and unknown paths', () => {
  it('serves the catalogue to anyone, in its fixed order with the default plans', async () => {
    const { call } = await serve({ origin: 'http://localhost:3000' });
    const answer = await call('GET', '/api/desktop/catalog', { token: 'vlt_revoked-or-not' });
    expect(answer.status).toBe(200);
    const games = await answer.json();
    expect(games.map((g: { slug: string }) => g.slug)).toEqual(['minecraft', 'cs2', 'rust', 'valheim', 'palworld']);
    expect(games[0].url).toBe('http://localhost:3000/jeux/minecraft');
    const plans = games.flatMap((g: { plans: object[] }) => g.plans);
    expect(plans).toHaveLength(9);
    expect(games[1].plans.find((p: { popular: boolean }) => p.popular).slug).toBe('community');
    expect(games[0].plans[1]).toEqual({
      slug: 'pro', name: 'Pro', ramGb: 6, vcpu: 2, diskGb: 40, slots: 40, priceEur: 11.99, popular: true,
    });
  });

  it.each([
    ['POST', '/api/desktop/catalog', 405],
    ['GET', '/api/desktop/login', 405],
    ['GET', '/api/desktop/token', 405],
    ['DELETE', '/api/desktop/me', 405],
    ['PUT', '/desktop', 405],
    ['GET', '/api/desktop/nothing', 404],
    ['GET', '/api/desktop/me/', 404],
  ])('%s %s answers %i', async (method, path, status) => {
    const { call } = await serve();
    expect((await call(method, path)).status).toBe(status);
  });

  it('answers only requests addressed to its own loopback names', async () => {
    const { service } = await serve();
    const { request } = await import('node:http');
    const statusFor = (host: string) =>
      new Promise<number>((resolve, reject) => {
        request({ port: service.port, host: '127.0.0.1', path: '/api/desktop/catalog', headers: { host } }, (res) => {
          res.resume();
          resolve(res.statusCode ?? 0);
        })
          .on('error', reject)
          .end();
      });
    expect(await statusFor(`localhost:${service.port}`)).toBe(200);
    expect(await statusFor(`127.0.0.1:${service.port}`)).toBe(200);
    expect(await statusFor(`attacker.example:${service.port}`)).toBe(421);
    expect(await statusFor('localhost')).toBe(421);
  });
});

describe('device sign-in', () => {
  it('hands out a device code, answers 428 until approval, then the token', async () => {
    const { call } = await serve({ origin: 'http://localhost:3000', expiresInSeconds: 120, intervalSeconds: 2 });
    const started = await call('POST', '/api/desktop/login');
    expect(started.status).toBe(200);
    const login = await started.json();
    expect(login).toMatchObject({ expires_in: 120, interval: 2, verification_uri: 'http://localhost:3000/desktop' });
    expect(login.user_code).toMatch(/^[A-Z0-9]{4}-[A-Z0-9]{4}$/);
    expect(login.verification_uri_complete).toBe(`http://localhost:3000/desktop?code=${login.user_code}`);

    const poll = () => call('POST', '/api/desktop/token', { body: { device_code: login.device_code } });
    expect((await poll()).status).toBe(428);
    expect((await poll()).status).toBe(428);

    const approved = await call('POST', '/__admin/approve', { body: { user_code: login.user_code.toLowerCase() } });
    expect(approved.status).toBe(200);

    const answer = await poll();
    expect(answer.status).toBe(200);
    const { access_token: token } = await answer.json();
    expect(token).toMatch(/^vlt_[A-Za-z0-9_-]{40,}$/);
    expect(token.length).toBeLessThanOrEqual(120);
    // A client that lost the answer (or could not store it) may poll again until expiry.
    expect((await (await poll()).json()).access_token).toBe(token);
    expect((await call('GET', '/api/desktop/me', { token })).status).toBe(200);
  });

  it('gives every sign-in its own codes and token', async () => {
    const { call, signIn } = await serve();
    const [a, b] = await Promise.all([call('POST', '/api/desktop/login'), call('POST', '/api/desktop/login')]);
    const [first, second] = [await a.json(), await b.json()];
    expect(first.device_code).not.toBe(second.device_code);
    expect(first.user_code).not.toBe(second.user_code);
    expect(await signIn()).not.toBe(await signIn());
  });

  it('answers 410 once the code has expired, approved or not', async () => {
    const { call } = await serve({ expiresInSeconds: 1 });
    const pending = await (await call('POST', '/api/desktop/login')).json();
    const approved = await (await call('POST', '/api/desktop/login')).json();
    await call('POST', '/__admin/approve', { body: { user_code: approved.user_code } });
    const poll = (code: string) => call('POST', '/api/desktop/token', { body: { device_code: code } });
    expect((await poll(pending.device_code)).status).toBe(428);

    await expect.poll(async () => (await poll(pending.device_code)).status, { timeout: 5000, interval: 100 }).toBe(410);
    expect((await poll(approved.device_code)).status).toBe(410);
    const late = await call('POST', '/__admin/approve', { body: { user_code: pending.user_code } });
    expect(late.status).toBe(410);
  });

  it.each([
    ['no body', undefined],
    ['not JSON', '{device_code:'],
    ['an array', '["x"]'],
    ['no device code', '{}'],
    ['a number as code', '{"device_code": 7}'],
    ['an unknown code', '{"device_code": "never-issued"}'],
  ])('answers 400 to a poll with %s', async (_, body) => {
    const { call } = await serve();
    const answer = await call('POST', '/api/desktop/token', {
      body,
      headers: { 'content-type': 'application/json' },
    });
    expect(answer.status).toBe(400);
  });

  it('refuses a poll body above the size limit', async () => {
    const { call } = await serve();
    const answer = await call('POST', '/api/desktop/token', { body: { device_code: 'x'.repeat(70_000) } });
    expect(answer.status).toBe(413);
  });
});

describe('logout', () => {
  it('ends the session of its token only', async () => {
    const { call, signIn } = await serve();
    const [mine, other] = [await signIn(), await signIn()];
    expect((await call('POST', '/api/desktop/logout', { token: mine })).status).toBe(204);
    expect((await call('GET', '/api/desktop/me', { token: mine })).status).toBe(401);
    expect((await call('GET', '/api/desktop/me', { token: other })).status).toBe(200);
  });

  it.each([
    ['an empty bearer token', { authorization: 'Bearer ' }],
    ['an unknown token', { authorization: 'Bearer vlt_unknown' }],
    ['no authorization', {}],
  ])('accepts %s and ends nobody else’s session', async (_, headers) => {
    const { call, signIn } = await serve();
    const token = await signIn();
    expect((await call('POST', '/api/desktop/logout', { headers })).status).toBe(204);
    expect((await call('GET', '/api/desktop/me', { token })).status).toBe(200);
  });
});
