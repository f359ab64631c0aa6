import { describe, expect, it } from 'vitest';
import { escapeHtml, sameSiteTarget } from './src/pages.mjs';
import { serve } from './testing.ts';

const form = (code: string) => ({
  body: new URLSearchParams({ code }).toString(),
  headers: { 'content-type': 'application/x-www-form-urlencoded' },
});

describe('device approval page', () => {
  it('shows the code with an Approve button, and approving lets the poll receive the token', async () => {
    const { call } = await serve();
    const login = await (await call('POST', '/api/desktop/login')).json();
    const pagePath = new URL(login.verification_uri_complete).pathname + new URL(login.verification_uri_complete).search;

    const shown = await call('GET', pagePath);
    expect(shown.status).toBe(200);
    expect(shown.headers.get('content-type')).toMatch(/^text\/html/);
    const html = await shown.text();
    expect(html).toContain(login.user_code);
    expect(html).toMatch(/Autoriser[\s\S]*Approve/);
    expect(html).toContain(`name="code" value="${login.user_code}"`);

    const poll = () => call('POST', '/api/desktop/token', { body: { device_code: login.device_code } });
    expect((await poll()).status).toBe(428);
    const approved = await call('POST', '/desktop', form(login.user_code));
    expect(approved.status).toBe(200);
    expect(await approved.text()).toContain('All done!');
    expect((await poll()).status).toBe(200);
    expect(await (await call('GET', pagePath)).text()).toContain('All done!');
  });

  it('accepts the code typed in lower case and without its dash', async () => {
    const { call } = await serve();
    const login = await (await call('POST', '/api/desktop/login')).json();
    const typed = ` ${login.user_code.replace('-', '').toLowerCase()} `;
    expect((await call('POST', '/desktop', form(typed))).status).toBe(200);
    expect((await call('POST', '/api/desktop/token', { body: { device_code: login.device_code } })).status).toBe(200);
  });

  it.each([
    ['a script', '<script>alert(1)</script>'],
    ['an attribute break-out', '"><img src=x onerror=alert(1)>'],
    ['an entity', "&lt;b&gt;'quoted'"],
  ])('echoes %s only as escaped text', async (_, typed) => {
    const { call } = await serve();
    for (const answer of [
      await call('GET', `/desktop?code=${encodeURIComponent(typed)}`),
      await call('POST', '/desktop', form(typed)),
    ]) {
      expect(answer.status).toBe(404);
      const html = await answer.text();
      expect(html).not.toContain(typed);
      expect(html).toContain(escapeHtml(typed));
      expect(answer.headers.get('content-security-policy')).toContain("default-src 'none'");
    }
  });

  it('refuses an approval posted from another site’s page', async () => {
    const { call } = await serve();
    const login = await (await call('POST', '/api/desktop/login')).json();
    const forged = form(login.user_code);
    const headers = { ...forged.headers, origin: 'https://attacker.example' };
    const answer = await call('POST', '/desktop', { ...forged, headers });
    expect(answer.status).toBe(403);
    expect((await call('POST', '/api/desktop/token', { body: { device_code: login.device_code } })).status).toBe(428);
  });

  it.each([
    ['this page, its origin sent as null', 200, { origin: 'null', 'sec-fetch-site': 'same-origin' }],
    ['this page, its origin named', 200, { origin: 'ORIGIN', 'sec-fetch-site': 'same-origin' }],
    ['a tool that names no origin', 200, {}],
    ['another site, its origin sent as null', 403, { origin: 'null', 'sec-fetch-site': 'cross-site' }],
    ['another site of the same name', 403, { origin: 'null', 'sec-fetch-site': 'same-site' }],
    ['another site, its origin named', 403, { origin: 'https://attacker.example', 'sec-fetch-site': 'cross-site' }],
    ['a browser that says same-origin but names another origin', 403, { origin: 'https://attacker.example', 'sec-fetch-site': 'same-origin' }],
    ['a null origin and no word on the site', 403, { origin: 'null' }],
  ])('answers a post from %s with %i', async (_, status, sent) => {
    const { call, service } = await serve();
    const login = await (await call('POST', '/api/desktop/login')).json();
    const posted = form(login.user_code);
    const headers: Record<string, string> = { ...posted.headers };
    for (const [name, value] of Object.entries(sent)) headers[name] = value === 'ORIGIN' ? service.origin : value;
    expect((await call('POST', '/desktop', { ...posted, headers })).status).toBe(status);
    const polled = await call('POST', '/api/desktop/token', { body: { device_code: login.device_code } });
    expect(polled.status).toBe(status === 200 ? 200 : 428);
  });

  it('sends the pages’ referrer, and so their origin, to this site only', async () => {
    const { call } = await serve();
    expect((await call('GET', '/desktop')).headers.get('referrer-policy')).toBe('same-origin');
  });

  it('says so for an expired code, and asks for a code when none is given', async () => {
    const { call } = await serve({ expiresInSeconds: 1 });
    const login = await (await call('POST', '/api/desktop/login')).json();
    const status = async () => (await call('GET', `/desktop?code=${login.user_code}`)).status;
    await expect.poll(status, { timeout: 5000, interval: 100 }).toBe(410);
    expect(await (await call('GET', `/desktop?code=${login.user_code}`)).text()).toContain('This code has expired');
    const ask = await call('GET', '/desktop');
    expect(ask.status).toBe(200);
    expect(await ask.text()).toMatch(/<form method="post" action="\/desktop">[\s\S]*<input id="code"/);
  });
});

describe('checkout link', () => {
  it('shows the chosen game and plan, and continues to the dashboard on this site', async () => {
    const { call } = await serve();
    // What the plans screen opens for Counter-Strike 2's 5v5 plan.
    const answer = await call('GET', '/login?next=%2Fdashboard%3Fjeu%3Dcs2%26offre%3D5v5');
    expect(answer.status).toBe(200);
    const html = await answer.text();
    expect(html).toContain('Counter-Strike 2');
    expect(html).toContain('<dd>5v5</dd>');
    expect(html).toContain('7,99 €');
    expect(html).toContain('href="/dashboard?jeu=cs2&amp;offre=5v5"');
    const dashboard = await call('GET', '/dashboard?jeu=cs2&offre=5v5');
    expect(dashboard.status).toBe(200);
    expect(await dashboard.text()).toContain('Payment would happen here.');
  });

  it.each([
    ['another host', '//attacker.example/dashboard'],
    ['a backslash host', '/\\attacker.example'],
    ['a full address', 'https://attacker.example/dashboard'],
    ['a script address', 'javascript:alert(1)'],
    ['a relative path', 'dashboard'],
    ['an empty text', ''],
  ])('refuses a next that is %s and links nowhere', async (_, next) => {
    const { call } = await serve();
    const answer = await call('GET', `/login?next=${encodeURIComponent(next)}`);
    expect(answer.status).toBe(400);
    const html = await answer.text();
    expect(html).not.toContain('attacker');
    expect(html).not.toMatch(/href=/);
    expect(answer.headers.get('location')).toBeNull();
  });

  it.each([
    ['an unknown game', 'jeu=tetris&offre=pro'],
    ['a plan of another game', 'jeu=valheim&offre=pro'],
  ])('answers 404 for %s', async (_, query) => {
    const { call } = await serve();
    expect((await call('GET', `/login?next=${encodeURIComponent(`/dashboard?${query}`)}`)).status).toBe(404);
    expect((await call('GET', `/dashboard?${query}`)).status).toBe(404);
  });

  it('keeps an escaped copy of an unusual path on this site', async () => {
    const { call } = await serve();
    const html = await (await call('GET', `/login?next=${encodeURIComponent('/compte?x="><b>')}`)).text();
    expect(html).not.toContain('"><b>');
    expect(html).toContain('href="/compte?x=%22%3E%3Cb%3E"');
  });
});

describe('sameSiteTarget', () => {
  it.each([
    ['/dashboard?jeu=minecraft&offre=pro', '/dashboard?jeu=minecraft&offre=pro'],
    ['/', '/'],
    ['/%2F%2Fattacker.example', '/%2F%2Fattacker.example'],
    ['//attacker.example', null],
    ['/\\attacker.example', null],
    ['\\\\attacker.example', null],
    ['http://localhost:3000/dashboard', null],
    [null, null],
  ])('reads %j as %j', (next, expected) => {
    const target = sameSiteTarget(next, 'http://localhost:3000');
    expect(target && target.pathname + target.search).toBe(expected);
  });
});
