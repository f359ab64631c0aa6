import { createRoot, hydrateRoot } from 'react-dom/client';
import '../styles/index.css';
import { beginRestore, beginSignedOut } from './session/session';
import { Root } from './Root';
import { SIGNED_OUT_MARK } from './firstScreen/signedOutDocument';

const container = document.getElementById('root')!;
if (container.dataset.firstScreen === SIGNED_OUT_MARK) {
  // The document drew the sign-in screen before this module loaded: the page takes it over
  // where it stands (its entrance keeps running) instead of drawing it again.
  beginSignedOut();
  hydrateRoot(container, <Root />);
} else {
  // The stored session is looked for at once, while React mounts the booting frame.
  beginRestore();
  createRoot(container).render(<Root />);
}
