// The download page that "Télécharger" opens in the browser: the release folder's packages,
// the one for the running program's package kind first. The kind only chooses among the
// release's own files; it is never written into the page.

import { escapeHtml, sitePage, textPair } from './pages.mjs';

export const DOWNLOAD_PAGE = '/desktop/download';

const KIND_OF_EXTENSION = { '.deb': 'deb', '.rpm': 'rpm', '.appimage': 'appimage' };

const KIND_NAMES = {
  deb: textPair('Paquet Debian / Ubuntu (.deb)', 'Debian / Ubuntu package (.deb)'),
  rpm: textPair('Paquet Fedora / openSUSE (.rpm)', 'Fedora / openSUSE package (.rpm)'),
  appimage: textPair('AppImage, pour toute distribution', 'AppImage, for any distribution'),
  other: textPair('Fichier de la version', 'Release file'),
};

/** @param {string} name */
function kindOfFile(name) {
  const dot = name.lastIndexOf('.');
  const extension = dot < 0 ? '' : name.slice(dot).toLowerCase();
  return /** @type {Record<string, string>} */ (KIND_OF_EXTENSION)[extension] ?? 'other';
}

/**
 * The version and the downloadable files of a release, each with its package kind.
 * @param {import('./releases.mjs').Release} release
 * @returns {{ version: string, files: { name: string, kind: string }[] }}
 */
export function releaseDownloads(release) {
  if ('files' in release) {
    return {
      version: String(release.manifest.version),
      files: [...release.files.keys()].map((name) => ({ name, kind: kindOfFile(name) })),
    };
  }
  return { version: release.version, files: [{ name: release.fileName, kind: kindOfFile(release.fileName) }] };
}

/**
 * The page for a program of the given package kind, or the page that says no release is offered.
 * @param {{ version: string, files: { name: string, kind: string }[] } | null} downloads
 * @param {string | null} packageKind as the program sent it
 * @param {string} downloadPrefix the path under which release files are served
 */
export function downloadPage(downloads, packageKind, downloadPrefix) {
  const title = 'Velto — télécharger / download';
  if (downloads === null || downloads.files.length === 0) {
    return sitePage(
      title,
      `<h1>${textPair('Aucune version à télécharger', 'No release to download')}</h1>
<p>${textPair(
        'Ce service ne propose aucune version pour le moment.',
        'This service offers no release at the moment.',
      )}</p>`,
    );
  }
  const wanted = Object.values(KIND_OF_EXTENSION).includes(packageKind ?? '') ? packageKind : null;
  const ordered = [...downloads.files].sort(
    (a, b) => Number(b.kind === wanted) - Number(a.kind === wanted) || a.name.localeCompare(b.name),
  );
  const items = ordered.map(({ name, kind }) => {
    const mark = kind === wanted ? 'button' : 'file';
    const href = `${downloadPrefix}${encodeURIComponent(name)}`;
    const label = /** @type {Record<string, string>} */ (KIND_NAMES)[kind] ?? KIND_NAMES.other;
    return `<li><a class="${mark}" href="${escapeHtml(href)}">${label}</a> <code>${escapeHtml(name)}</code></li>`;
  });
  return sitePage(
    title,
    `<h1>${textPair('Télécharger Velto', 'Download Velto')} ${escapeHtml(downloads.version)}</h1>
<ul class="downloads">
${items.join('\n')}
</ul>`,
  );
}
