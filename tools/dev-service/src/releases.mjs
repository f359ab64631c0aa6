// The release folder behind the update endpoint. It holds one release file, its minisign
// signature beside it (FILE.minisig), a `version` file with the release's version and, if
// wanted, a `notes` file. The folder is read on every request, so a demo can swap releases
// while the service runs.

import { readFile, readdir, stat } from 'node:fs/promises';
import { join } from 'node:path';

const VERSION_FILE = 'version';
const NOTES_FILE = 'notes';
const SIGNATURE_SUFFIX = '.minisig';

/**
 * @typedef {{ version: string, notes: string | null, pubDate: string, fileName: string,
 *   filePath: string, size: number, signatureText: string }} Release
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
 * The manifest the updater reads, in its single-platform form: the download address points
 * back at this service, the signature is the base64 of the whole .minisig text.
 * @param {Release} release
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
