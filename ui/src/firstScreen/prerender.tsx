// Built for the build script alone (never part of the page): renders the interface's first
// screen for a visitor who is signed out, as the page's first render draws it, in a DOM that
// the build script provides.
import { renderToString } from 'react-dom/server';
import { storeLang } from '../i18n/language';
import type { Lang } from '../i18n/language';
import { Root } from '../Root';
import { beginSignedOut } from '../session/session';

export { pickLanguage } from '../i18n/language';
export { signedOutDocument, SIGNED_OUT_DOCUMENT } from './signedOutDocument';

export function renderSignedOutScreen(lang: Lang): string {
  // The interface reads its language from the stored choice first, as the document's script does.
  storeLang(lang);
  beginSignedOut();
  return renderToString(<Root />);
}
