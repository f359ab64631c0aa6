import { afterEach, describe, expect, it, vi } from 'vitest';

// Preview mode: no host bridge, the sample data answers.

afterEach(() => {
  history.replaceState(null, '', '/');
  localStorage.clear();
  vi.resetModules();
});

async function freshApi(query = '') {
  history.replaceState(null, '', `/${query}`);
  vi.resetModules();
  return import('../api');
}

describe('preview data', () => {
  it('a sign-in succeeds at the fourth poll of the page, and a later one at its first', async () => {
    const api = await freshApi();
    const kinds = [];
    for (let i = 0; i < 5; i++) kinds.push((await api.pollDeviceToken('mock')).kind);
    expect(kinds).toEqual(['pending', 'pending', 'pending', 'ok', 'ok']);
  });

  it('mock=wait keeps every poll pending', async () => {
    const api = await freshApi('?mock=wait');
    for (let i = 0; i < 6; i++) expect(await api.pollDeviceToken('mock')).toEqual({ kind: 'pending' });
  });

  it('mock=empty empties servers and orders but keeps the profile', async () => {
    const api = await freshApi('?mock=empty');
    expect(await api.getServers('t')).toEqual([]);
    expect(await api.getOrders('t')).toEqual([]);
    expect((await api.getMe('t')).verified).toBe(true);
  });

  it('answers the sample records in the order the service would send them', async () => {
    const api = await freshApi();
    const servers = await api.getServers('t');
    expect(servers.map((s) => [s.status, s.game.slug, s.plan.name, s.address === null, s.region])).toEqual([
      ['RUNNING', 'minecraft', 'Pro', false, 'eu-west'],
      ['STOPPED', 'valheim', 'Clan', false, 'eu-west'],
      ['PROVISIONING', 'cs2', 'Community', true, 'eu-west'],
    ]);
    expect((await api.getOrders('t')).map((o) => [o.status, o.amountCents, o.currency])).toEqual([
      ['PENDING', 1499, 'eur'],
      ['PAID', 1199, 'eur'],
      ['PAID', 899, 'eur'],
    ]);
    const catalog = await api.getCatalog();
    expect(catalog.map((g) => [g.slug, g.plans.length, g.plans.filter((p) => p.popular).map((p) => p.slug)])).toEqual([
      ['minecraft', 3, ['pro']],
      ['cs2', 2, ['community']],
      ['rust', 2, ['large']],
      ['valheim', 1, ['clan']],
      ['palworld', 1, ['guild']],
    ]);
    expect(catalog.every((g) => g.url === `https://velto.gg/jeux/${g.slug}`)).toBe(true);
    // A screen changing its copy cannot change the next answer.
    servers[0]!.name = 'changed';
    expect((await api.getServers('t'))[0]!.name).not.toBe('changed');
  });

  it('the device login points at the approval page with the code', async () => {
    const api = await freshApi();
    const login = await api.startDeviceLogin();
    expect(login).toMatchObject({ device_code: 'mock', expires_in: 600, interval: 3 });
    expect(login.user_code).toMatch(/^[A-Z0-9]{4}-[A-Z0-9]{4}$/);
    expect(login.verification_uri_complete).toBe(`https://velto.gg/desktop?code=${login.user_code}`);
  });

  it('keeps the session token in local storage', async () => {
    const api = await freshApi();
    expect(await api.readStoredToken()).toBeNull();
    await api.storeToken('vt_preview');
    expect(await api.readStoredToken()).toBe('vt_preview');
    await api.logout('vt_preview');
    expect(await api.readStoredToken()).toBeNull();
  });
});
