import type { Lang } from '../i18n/language';

// The document the host serves when it knows, as the page is asked for, that nobody is signed
// in: the interface's own document with the sign-in screen already drawn in it, so that the
// first paint is that screen rather than the booting frame. The screen is rendered at build
// time in both languages; a script in the document puts the one the interface will choose into
// #root while the document is parsed, before anything paints, and the module then takes it over.

/** The file the host serves in place of the interface's document. */
export const SIGNED_OUT_DOCUMENT = 'signed-out.html';

/** What #root's `data-first-screen` says once the document has drawn the sign-in screen. */
export const SIGNED_OUT_MARK = 'signed-out';

const LANGS: readonly Lang[] = ['fr', 'en'];

/**
 * The document's script. `pickLanguageSource` is the source of the interface's own choice of
 * language (`pickLanguage`), which names nothing outside itself.
 */
export function firstScreenScript(pickLanguageSource: string): string {
  return `(() => {
  const lang = (${pickLanguageSource})({ getItem: (key) => localStorage.getItem(key) }, navigator.languages, navigator.language);
  const screen = document.getElementById('signed-out-' + lang);
  const root = document.getElementById('root');
  if (!screen || !root || root.hasChildNodes()) return;
  document.documentElement.lang = lang;
  root.append(screen.content.cloneNode(true));
  root.dataset.firstScreen = '${SIGNED_OUT_MARK}';
})();`;
}

/** The signed-out document: `indexHtml` with each language's rendered screen and the script. */
export function signedOutDocument(
  indexHtml: string,
  screens: Record<Lang, string>,
  pickLanguageSource: string,
): string {
  const end = indexHtml.lastIndexOf('</body>');
  if (end < 0 || !indexHtml.includes('<div id="root"></div>'))
    throw new Error('the interface document has no empty #root or no </body>');
  const templates = LANGS.map((lang) => `<template id="signed-out-${lang}">${screens[lang]}</template>`);
  const script = `<script>${firstScreenScript(pickLanguageSource)}</script>`;
  return `${indexHtml.slice(0, end)}${templates.join('')}\n    ${script}\n  ${indexHtml.slice(end)}`;
}
