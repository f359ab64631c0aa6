// The release folder behind the update endpoint. It holds either a release cut by
// `make release` (its manifest `latest.json` with one entry per package kind, the packages it
// names, and the apt and dnf repositories and the AppImage's zsync file beside them), or one release file, its minisign signature beside it (FILE.minisig), a `version`
// file with the release's version and, if wanted, a `notes` file. The folder is read on every
// request, so a demo can swap releases while the service runs.

import { readFile, readdir, stat } from 'node:fs/promises';
import { join, relative, sep } from 'node:path';

const VERSION_FILE = 'version';
const NOTES_FILE = 'notes';
const SIGNATURE_SUFFIX = '.minisig';
const MANIFEST_FILE = 'latest.json';

/**
 * @typedef {{ version: string, notes: string | null, pubDate: string, fileName: string,
 *   filePath: string, size: number, signatureText: string }} SingleRelease
 * @typedef {{ filePath: string, size: number }} ReleaseFile
 * @typedef {{ manifest: Record<string, unknown>, files: Map<string, ReleaseFile>,
 *   published: Map<string, ReleaseFile> }} CutRelease
 * @typedef {SingleRelease | CutRelease} Release
 */

/**
 * Reads the release in a folder.
 * @param {string} dir
 * @returns {Promise<Release>}
 * @throws {Error} with a message that says what is missing
 */
export async function readRelease(dir) {
  const entries = await readdir(dir, { withFileTypes: true }).catch((/** @type {Error} */ error) => {
    throw new Error(`cannot read the release folder ${dir}: ${error.message}`);
  });
  const names = new Set(entries.filter((e) => e.isFile()).map((e) => e.name));
  if (names.has(MANIFEST_FILE)) return readCutRelease(dir, names);
  if (!names.has(VERSION_FILE)) throw new Error(`the release folder ${dir} has no "${VERSION_FILE}" file`);

  const version = (await readFile(join(dir, VERSION_FILE), 'utf8')).trim();
  if (version === '' || /\s/.test(version)) {
    throw new Error(`"${VERSION_FILE}" in ${dir} must hold one version, such as 0.3.0`);
  }
  const notes = names.has(NOTES_FILE) ? (await readFile(join(dir, NOTES_FILE), 'utf8')).trim() : null;

  const candidates = [...names].filter(
    (name) => name !== VERSION_FILE && name !== NOTES_FILE && !name.startsWith('.') && !name.endsWith(SIGNATURE_SUFFIX),
  );
  if (candidates.length !== 1) {
    throw new Error(
      `the release folder ${dir} must hold exactly one release file besides "${VERSION_FILE}", ` +
        `"${NOTES_FILE}" and signatures (found ${candidates.length === 0 ? 'none' : candidates.sort().join(', ')})`,
    );
  }
  const fileName = candidates[0];
  if (!names.has(fileName + SIGNATURE_SUFFIX)) {
    throw new Error(`the release file ${fileName} has no signature ${fileName}${SIGNATURE_SUFFIX} beside it`);
  }
  const filePath = join(dir, fileName);
  const info = await stat(filePath);
  const signatureText = await readFile(join(dir, fileName + SIGNATURE_SUFFIX), 'utf8');
  return { version, notes, pubDate: info.mtime.toISOString(), fileName, filePath, size: info.size, signatureText };
}

/**
 * A release that `make release` wrote: its manifest, and each package that the manifest names by
 * the last path segment of its address.
 * @param {string} dir
 * @param {Set<string>} names
 * @returns {Promise<CutRelease>}
 */
async function readCutRelease(dir, names) {
  /** @type {any} */
  let manifest;
  try {
    manifest = JSON.parse(await readFile(join(dir, MANIFEST_FILE), 'utf8'));
  } catch (error) {
    throw new Error(`${MANIFEST_FILE} in ${dir} is not JSON: ${/** @type {Error} */ (error).message}`);
  }
  if (typeof manifest?.version !== 'string' || typeof manifest.platforms !== 'object' || manifest.platforms === null) {
    throw new Error(`${MANIFEST_FILE} in ${dir} needs a "version" and "platforms"`);
  }
  const files = new Map();
  for (const [platform, entry] of Object.entries(manifest.platforms)) {
    const url = /** @type {any} */ (entry)?.url;
    const name = typeof url === 'string' ? decodeURIComponent(url.slice(url.lastIndexOf('/') + 1)) : '';
    if (!names.has(name)) throw new Error(`the package of ${platform} in ${MANIFEST_FILE} is not in ${dir}`);
    files.set(name, { filePath: join(dir, name), size: (await stat(join(dir, name))).size });
  }
  return { manifest, files, published: await publishedFiles(dir) };
}

/**
 * Every regular file under the folder, by its path relative to it with "/" between the parts:
 * the repositories' indices and keys, earlier releases' packages, the zsync file. Hidden names
 * (the release step's staging folders), symbolic links and the manifest are left out.
 * @param {string} dir
 * @returns {Promise<Map<string, ReleaseFile>>}
 */
async function publishedFiles(dir) {
  /** @type {Map<string, ReleaseFile>} */
  const found = new Map();
  /** @param {string} folder */
  async function walk(folder) {
    for (const entry of await readdir(folder, { withFileTypes: true })) {
      // The manifest is answered by the update endpoint, with addresses rewritten to this service.
      if (entry.name.startsWith('.') || (folder === dir && entry.name === MANIFEST_FILE)) continue;
      const path = join(folder, entry.name);
      if (entry.isDirectory()) await walk(path);
      else if (entry.isFile()) found.set(relative(dir, path).split(sep).join('/'), { filePath: path, size: (await stat(path)).size });
    }
  }
  await walk(dir);
  return found;
}

/**
 * The cut release's manifest with every download address pointing back at this service.
 * @param {CutRelease} release
 * @param {string} downloadPrefix the service's download address, to which a file name is added
 */
export function cutReleaseManifest(release, downloadPrefix) {
  /** @type {Record<string, unknown>} */
  const platforms = {};
  for (const [platform, entry] of Object.entries(/** @type {Record<string, any>} */ (release.manifest.platforms))) {
    const name = decodeURIComponent(entry.url.slice(entry.url.lastIndexOf('/') + 1));
    platforms[platform] = { ...entry, url: downloadPrefix + encodeURIComponent(name) };
  }
  return { ...release.manifest, platforms };
}

/**
 * The file of a release that may be downloaded under `name`, if any.
 * @param {Release} release
 * @param {string} name
 * @returns {ReleaseFile | undefined}
 */
export function releaseFile(release, name) {
  if ('files' in release) return release.files.get(name) ?? release.published.get(name);
  return name === release.fileName ? { filePath: release.filePath, size: release.size } : undefined;
}

/**
 * The manifest the updater reads, in its single-platform form: the download address points
 * back at this service, the signature is the base64 of the whole .minisig text.
 * @param {SingleRelease} release
 * @param {string} downloadUrl
 */
export function releaseManifest(release, downloadUrl) {
  return {
    version: release.version,
    ...(release.notes !== null && { notes: release.notes }),
    pub_date: release.pubDate,
    url: downloadUrl,
    signature: Buffer.from(release.signatureText, 'utf8').toString('base64'),
  };
}
