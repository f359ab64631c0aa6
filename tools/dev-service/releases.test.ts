import { execFileSync } from 'node:child_process';
import { get } from 'node:https';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { readRelease } from './src/releases.mjs';
import { serve } from './testing.ts';

const FIXTURES = join(import.meta.dirname, '../../tests/fixtures');
const UPDATE = '/api/desktop/update/linux/x86_64/appimage';

const folders: string[] = [];
afterEach(() => folders.splice(0).forEach((dir) => rmSync(dir, { recursive: true, force: true })));

function folder(files: Record<string, string | Buffer>) {
  const dir = mkdtempSync(join(tmpdir(), 'velto-release-'));
  folders.push(dir);
  for (const [name, content] of Object.entries(files)) writeFileSync(join(dir, name), content);
  return dir;
}

/** A release folder with a small "AppImage" signed by the test release key. */
function signedRelease(version: string, extra: Record<string, string> = {}) {
  const bytes = Buffer.concat([Buffer.from([0x7f, 0x45, 0x4c, 0x46]), Buffer.from(`velto ${version}\n`)]);
  const dir = folder({ 'Velto-x86_64.AppImage': bytes, version: `${version}\n`, ...extra });
  execFileSync('minisign', [
    '-S', '-s', join(FIXTURES, 'release-test.key'), '-m', join(dir, 'Velto-x86_64.AppImage'),
    '-t', `timestamp:1766300000\tfile:Velto-x86_64.AppImage\tversion:${version}`,
  ], { stdio: ['ignore', 'ignore', 'pipe'] });
  return { dir, bytes };
}

describe('update endpoint', () => {
  it('answers 204 with no body when no release folder is given', async () => {
    const { call } = await serve();
    const answer = await call('GET', UPDATE);
    expect(answer.status).toBe(204);
    expect(await answer.text()).toBe('');
    expect((await call('GET', '/releases/Velto-x86_64.AppImage')).status).toBe(404);
  });

  it('answers a manifest whose download and signature pass minisign with the release key', async () => {
    const { dir, bytes } = signedRelease('0.3.0', { notes: 'Faster start.\n' });
    const { call } = await serve({ releasesDir: dir, origin: 'http://localhost:3000' });
    const answer = await call('GET', UPDATE);
    expect(answer.status).toBe(200);
    const manifest = await answer.json();
    expect(manifest).toMatchObject({
      version: '0.3.0',
      notes: 'Faster start.',
      url: 'http://localhost:3000/releases/Velto-x86_64.AppImage',
    });
    expect(new Date(manifest.pub_date).toISOString()).toBe(manifest.pub_date);

    const signatureText = Buffer.from(manifest.signature, 'base64').toString('utf8');
    expect(signatureText).toBe(readFileSync(join(dir, 'Velto-x86_64.AppImage.minisig'), 'utf8'));

    const download = await call('GET', new URL(manifest.url).pathname);
    expect(download.status).toBe(200);
    expect(download.headers.get('content-length')).toBe(String(bytes.length));
    const downloaded = Buffer.from(await download.arrayBuffer());
    expect(downloaded.equals(bytes)).toBe(true);

    const check = folder({ file: downloaded, 'file.minisig': signatureText });
    const verified = execFileSync('minisign', ['-V', '-p', join(FIXTURES, 'release-test.pub'), '-m', join(check, 'file')], {
      encoding: 'utf8',
    });
    expect(verified).toContain('version:0.3.0');
  });

  it('reads the folder on every request, so a release can be swapped while it runs', async () => {
    const { dir } = signedRelease('0.3.0');
    const { call } = await serve({ releasesDir: dir });
    expect((await (await call('GET', UPDATE)).json()).version).toBe('0.3.0');
    writeFileSync(join(dir, 'version'), 'v0.4.0');
    const manifest = await (await call('GET', UPDATE)).json();
    expect(manifest.version).toBe('v0.4.0');
    expect(manifest).not.toHaveProperty('notes');
  });

  it.each([
    ['the signature', '/releases/Velto-x86_64.AppImage.minisig'],
    ['the version file', '/releases/version'],
    ['a path out of the folder', '/releases/..%2Fversion'],
    ['a malformed name', '/releases/%E0%A4%A'],
  ])('serves only the release file, not %s', async (_, path) => {
    const { dir } = signedRelease('0.3.0');
    const { call } = await serve({ releasesDir: dir });
    expect((await call('GET', path)).status).toBe(404);
  });

  it.each([
    ['GET', '/api/desktop/update/linux/x86_64', 404],
    ['POST', UPDATE, 405],
    ['GET', '/api/desktop/update/linux/aarch64/deb', 204],
  ])('%s %s answers %i', async (method, path, status) => {
    const { call } = await serve();
    expect((await call(method, path)).status).toBe(status);
  });
});

describe('a release cut by make release', () => {
  /** The folder `make release` writes: latest.json and the three packages it names. */
  function cutRelease() {
    const files = {
      'Velto-0.3.0-x86_64.AppImage': Buffer.from([0x7f, 0x45, 0x4c, 0x46, 1]),
      'velto-desktop_0.3.0_amd64.deb': Buffer.from('!<arch>\n'),
      'velto-desktop-0.3.0-1.x86_64.rpm': Buffer.from([0xed, 0xab, 0xee, 0xdb, 2]),
    };
    const platforms = {
      'linux-x86_64-appimage': { url: 'https://velto.gg/releases/Velto-0.3.0-x86_64.AppImage', signature: 'c2ln' },
      'linux-x86_64-deb': { url: 'https://velto.gg/releases/velto-desktop_0.3.0_amd64.deb', signature: 'ZGVi' },
      'linux-x86_64-rpm': { url: 'https://velto.gg/releases/velto-desktop-0.3.0-1.x86_64.rpm', signature: 'cnBt' },
    };
    const manifest = { version: '0.3.0', pub_date: '2026-12-21T10:00:00Z', platforms };
    return { dir: folder({ ...files, 'latest.json': JSON.stringify(manifest) }), files, manifest };
  }

  it('answers its manifest with every download pointing at the service, and serves each package', async () => {
    const { dir, files, manifest } = cutRelease();
    const { call } = await serve({ releasesDir: dir, origin: 'http://localhost:3000' });
    const answered = await (await call('GET', UPDATE)).json();
    expect(answered.version).toBe('0.3.0');
    expect(answered.pub_date).toBe(manifest.pub_date);
    for (const [platform, entry] of Object.entries(manifest.platforms)) {
      const name = entry.url.slice(entry.url.lastIndexOf('/') + 1);
      expect(answered.platforms[platform]).toEqual({ url: `http://localhost:3000/releases/${name}`, signature: entry.signature });
      const download = await call('GET', `/releases/${name}`);
      expect(download.status).toBe(200);
      expect(Buffer.from(await download.arrayBuffer()).equals(files[name as keyof typeof files])).toBe(true);
    }
    expect((await call('GET', '/releases/latest.json')).status).toBe(404);
  });

  it('serves the repositories and the zsync file beside the packages, and nothing outside the folder', async () => {
    const { dir } = cutRelease();
    const published = {
      'dists/stable/InRelease': 'signed release\n',
      'dists/stable/main/binary-amd64/Packages.gz': Buffer.from([0x1f, 0x8b, 8, 0]),
      'repodata/repomd.xml': '<repomd/>\n',
      'latest/Velto-x86_64.AppImage.zsync': 'zsync: 0.6.2\n',
      'velto-archive-keyring.gpg': Buffer.from([0x99, 1]),
      'velto-desktop_0.2.9_amd64.deb': Buffer.from('!<arch>\nolder'),
    };
    for (const [name, content] of Object.entries(published)) {
      mkdirSync(dirname(join(dir, name)), { recursive: true });
      writeFileSync(join(dir, name), content);
    }
    mkdirSync(join(dir, '.release-staging'));
    writeFileSync(join(dir, '.release-staging', 'half-written'), 'x');
    const outside = folder({ secret: 'not released' });
    symlinkSync(join(outside, 'secret'), join(dir, 'linked'));
    const { call } = await serve({ releasesDir: dir });
    for (const [name, content] of Object.entries(published)) {
      const answer = await call('GET', `/releases/${name}`);
      expect(answer.status, name).toBe(200);
      expect(Buffer.from(await answer.arrayBuffer()).equals(Buffer.from(content)), name).toBe(true);
    }
    for (const path of [
      '/releases/.release-staging/half-written',
      '/releases/linked',
      `/releases/..%2F${encodeURIComponent(outside.slice(outside.lastIndexOf('/') + 1))}%2Fsecret`,
      '/releases/dists',
      '/releases/dists/stable/',
    ]) {
      expect((await call('GET', path)).status, path).toBe(404);
    }
  });

  it.each([
    ['no range', undefined, 200, 'abcdefghij', undefined],
    ['one range', 'bytes=2-4', 206, 'cde', 'bytes 2-4/10'],
    ['an open range', 'bytes=7-', 206, 'hij', 'bytes 7-9/10'],
    ['a suffix', 'bytes=-3', 206, 'hij', 'bytes 7-9/10'],
    ['an end past the file', 'bytes=8-100', 206, 'ij', 'bytes 8-9/10'],
    ['a start past the file', 'bytes=10-12', 416, '', 'bytes */10'],
    ['another unit', 'items=0-1', 200, 'abcdefghij', undefined],
    ['a reversed range', 'bytes=5-2', 200, 'abcdefghij', undefined],
  ])('answers a download with %s', async (_case, range, status, body, contentRange) => {
    const dir = folder({ 'latest.json': JSON.stringify({ version: '0.3.0', platforms: {} }), 'blocks.bin': 'abcdefghij' });
    const { service } = await serve({ releasesDir: dir });
    const answer = await fetch(`http://127.0.0.1:${service.port}/releases/blocks.bin`, {
      headers: range === undefined ? {} : { range },
    });
    expect(answer.status).toBe(status);
    expect(await answer.text()).toBe(body);
    expect(answer.headers.get('content-range') ?? undefined).toBe(contentRange);
  });

  it('answers several ranges as multipart/byteranges, each part with its own range', async () => {
    const dir = folder({ 'latest.json': JSON.stringify({ version: '0.3.0', platforms: {} }), 'blocks.bin': 'abcdefghij' });
    const { service } = await serve({ releasesDir: dir });
    const answer = await fetch(`http://127.0.0.1:${service.port}/releases/blocks.bin`, {
      headers: { range: 'bytes=0-1, 5-6,-1' },
    });
    expect(answer.status).toBe(206);
    const boundary = /^multipart\/byteranges; boundary=(\S+)$/.exec(answer.headers.get('content-type') ?? '')?.[1];
    expect(boundary).toBeTruthy();
    const text = await answer.text();
    expect(Number(answer.headers.get('content-length'))).toBe(Buffer.byteLength(text));
    const parts = text.split(`--${boundary}`).slice(1, -1).map((part) => {
      const [head, content] = part.split('\r\n\r\n');
      return [/content-range: (.*)/.exec(head)?.[1], content.replace(/\r\n$/, '')];
    });
    expect(parts).toEqual([
      ['bytes 0-1/10', 'ab'],
      ['bytes 5-6/10', 'fg'],
      ['bytes 9-9/10', 'j'],
    ]);
    expect(text.endsWith(`--${boundary}--\r\n`)).toBe(true);
  });

  it('explains a manifest that names a package the folder lacks', async () => {
    const { dir } = cutRelease();
    rmSync(join(dir, 'velto-desktop_0.3.0_amd64.deb'));
    await expect(readRelease(dir)).rejects.toThrow(/package of linux-x86_64-deb .* is not in/);
  });
});

describe('over HTTPS', () => {
  it('serves the manifest with links on its https origin when given a certificate', async () => {
    const tls = folder({});
    execFileSync('openssl', [
      'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '1',
      '-subj', '/CN=localhost', '-addext', 'subjectAltName=DNS:localhost,IP:127.0.0.1',
      '-keyout', join(tls, 'key.pem'), '-out', join(tls, 'cert.pem'),
    ], { stdio: 'ignore' });
    const cert = readFileSync(join(tls, 'cert.pem'));
    const { dir } = signedRelease('0.3.0');
    const { service } = await serve({ releasesDir: dir, tls: { cert, key: readFileSync(join(tls, 'key.pem')) } });
    expect(service.origin).toBe(`https://localhost:${service.port}`);

    const manifest = await new Promise<{ url: string }>((resolve, reject) => {
      get(`https://localhost:${service.port}${UPDATE}`, { ca: cert }, (res) => {
        let body = '';
        res.on('data', (chunk) => (body += chunk)).on('end', () => resolve(JSON.parse(body)));
      }).on('error', reject);
    });
    expect(manifest.url).toBe(`https://localhost:${service.port}/releases/Velto-x86_64.AppImage`);
  });
});

describe('readRelease', () => {
  it.each([
    ['no version file', { 'a.AppImage': 'x', 'a.AppImage.minisig': 's' }, /no "version" file/],
    ['an empty version', { version: '\n', 'a.AppImage': 'x', 'a.AppImage.minisig': 's' }, /must hold one version/],
    ['no release file', { version: '0.3.0' }, /exactly one release file .*found none/],
    ['two release files', { version: '0.3.0', a: 'x', b: 'y', 'a.minisig': 's' }, /found a, b/],
    ['no signature', { version: '0.3.0', 'a.AppImage': 'x' }, /no signature a\.AppImage\.minisig/],
  ])('explains a folder with %s', async (_, files, message) => {
    await expect(readRelease(folder(files))).rejects.toThrow(message);
  });

  it('explains a folder that does not exist', async () => {
    await expect(readRelease('/nonexistent/velto-release')).rejects.toThrow(/cannot read the release folder/);
  });
});
