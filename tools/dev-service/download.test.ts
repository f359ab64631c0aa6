import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { serve } from './testing.ts';

// The page "Télécharger" opens: the release folder's packages, the running package kind's first.

const folders: string[] = [];
afterEach(() => folders.splice(0).forEach((dir) => rmSync(dir, { recursive: true, force: true })));

function folder(files: Record<string, string | Buffer>) {
  const dir = mkdtempSync(join(tmpdir(), 'velto-download-'));
  folders.push(dir);
  for (const [name, content] of Object.entries(files)) writeFileSync(join(dir, name), content);
  return dir;
}

const PACKAGES = {
  appimage: 'Velto-0.3.0-x86_64.AppImage',
  deb: 'velto-desktop_0.3.0_amd64.deb',
  rpm: 'velto-desktop-0.3.0-1.x86_64.rpm',
};

/** The folder `make release` writes: latest.json and the three packages it names. */
function cutRelease() {
  const files = Object.fromEntries(Object.values(PACKAGES).map((name) => [name, `bytes of ${name}`]));
  const platforms = Object.fromEntries(
    Object.entries(PACKAGES).map(([kind, name]) => [`linux-x86_64-${kind}`, { url: `https://velto.gg/releases/${name}`, signature: 'c2ln' }]),
  );
  return folder({ ...files, 'latest.json': JSON.stringify({ version: '0.3.0', platforms }) });
}

// The page's links to the release's files, the recommended one first with its mark.
function links(html: string) {
  return [...html.matchAll(/<a class="(button|file)" href="([^"]+)"/g)].map(([, mark, href]) => ({ mark, href }));
}

describe('download page', () => {
  it.each(['deb', 'rpm', 'appimage'] as const)('for a %s puts that package first, and each link downloads its file', async (kind) => {
    const { call } = await serve({ releasesDir: cutRelease(), origin: 'http://localhost:3000' });
    const answer = await call('GET', `/desktop/download?kind=${kind}`);
    expect(answer.status).toBe(200);
    expect(answer.headers.get('content-type')).toMatch(/^text\/html/);
    const html = await answer.text();
    expect(html).toContain('0.3.0');
    const found = links(html);
    expect(found[0]).toEqual({ mark: 'button', href: `/releases/${PACKAGES[kind]}` });
    expect(found.slice(1).map((link) => link.mark)).toEqual(['file', 'file']);
    expect(found.map((link) => link.href).sort()).toEqual(Object.values(PACKAGES).map((name) => `/releases/${name}`).sort());
    for (const { href } of found) {
      const file = await call('GET', href);
      expect(file.status).toBe(200);
      expect(await file.text()).toBe(`bytes of ${decodeURIComponent(href.slice('/releases/'.length))}`);
    }
  });

  it.each(['unknown', '', 'msi', 'other', '<script>alert(1)</script>'])('for the kind "%s" lists every package with none first', async (kind) => {
    const { call } = await serve({ releasesDir: cutRelease() });
    const html = await (await call('GET', `/desktop/download?kind=${encodeURIComponent(kind)}`)).text();
    expect(links(html).map((link) => link.mark)).toEqual(['file', 'file', 'file']);
    expect(html).not.toContain('<script>');
  });

  it('offers the one file of a single-file release', async () => {
    const dir = folder({ 'Velto-x86_64.AppImage': 'app', 'Velto-x86_64.AppImage.minisig': 'sig', version: '0.3.1\n' });
    const { call } = await serve({ releasesDir: dir });
    const html = await (await call('GET', '/desktop/download?kind=appimage')).text();
    expect(html).toContain('0.3.1');
    expect(links(html)).toEqual([{ mark: 'button', href: '/releases/Velto-x86_64.AppImage' }]);
  });

  it('says that no release is offered when the service has none', async () => {
    const { call } = await serve();
    const answer = await call('GET', '/desktop/download?kind=deb');
    expect(answer.status).toBe(200);
    const html = await answer.text();
    expect(links(html)).toEqual([]);
    expect(html).toMatch(/Aucune version[\s\S]*No release/);
  });

  it('answers only GET', async () => {
    const { call } = await serve({ releasesDir: cutRelease() });
    const answer = await call('POST', '/desktop/download?kind=deb');
    expect(answer.status).toBe(405);
    expect(answer.headers.get('allow')).toBe('GET');
  });
});
