import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { installHostStandIn } from '../../testing/hostStandIn';

// The account screen's line on F3: where the desktop gave no global shortcut, it tells how to bind
// the toggle command to a key on the usual desktops; where F3 works everywhere, it says nothing.

afterEach(() => {
  cleanup();
  delete window.__veltoHost;
  vi.resetModules();
});

async function renderHint(answer: string | null, lang: 'fr' | 'en') {
  const host = installHostStandIn('https://velto.gg');
  host.shortcutTrigger = answer;
  localStorage.setItem('velto.lang', lang);
  const [{ ShortcutHint }, { LangProvider }] = await Promise.all([import('./ShortcutHint'), import('../../i18n')]);
  render(
    <LangProvider>
      <ShortcutHint />
      <p>end</p>
    </LangProvider>,
  );
  await waitFor(() => expect(host.calls.map((c) => c.command)).toContain('f3_trigger'));
  return host;
}

const FRENCH =
  'F3 marche quand la fenêtre de Velto est active. Pour l’utiliser partout, crée un raccourci clavier qui lance « velto-desktop --toggle » : Configuration du système › Raccourcis (KDE), Paramètres › Clavier › Raccourcis personnalisés (GNOME), Clavier › Raccourcis d’applications (Xfce).';
const ENGLISH =
  'F3 works while the Velto window is active. To use it anywhere, make a keyboard shortcut that runs “velto-desktop --toggle”: System Settings › Shortcuts (KDE), Settings › Keyboard › Custom Shortcuts (GNOME), Keyboard › Application Shortcuts (Xfce).';

it.each([
  ['fr', FRENCH],
  ['en', ENGLISH],
] as const)('without a global shortcut tells how to bind one (%s)', async (lang, text) => {
  await renderHint(null, lang);
  await waitFor(() => expect(screen.getByText(text)).toBeTruthy());
});

it('says nothing where the desktop bound the toggle', async () => {
  await renderHint('Ctrl+F3', 'en');
  // The stand-in has answered; its answer reaches the page.
  await act(async () => {});
  expect(document.body.textContent).toBe('end');
});
