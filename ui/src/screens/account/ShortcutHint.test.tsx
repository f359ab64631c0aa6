import { act, cleanup, render, waitFor } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { installHostStandIn } from '../../testing/hostStandIn';
import * as Command from '../../host/commands';

// The account screen's line on F3: where the desktop gave no global shortcut, it tells how to bind
// the toggle command on the running desktop; where F3 works everywhere, it says nothing.

afterEach(() => {
  cleanup();
  delete window.__veltoHost;
  vi.resetModules();
});

async function renderHint({ trigger = null as string | null, desktop = [] as string[], lang = 'en' } = {}) {
  const host = installHostStandIn('https://velto.gg');
  host.shortcutTrigger = trigger;
  host.desktopNames = desktop;
  localStorage.setItem('velto.lang', lang);
  const [{ ShortcutHint }, { LangProvider }] = await Promise.all([import('./ShortcutHint'), import('../../i18n')]);
  render(
    <LangProvider>
      <ShortcutHint />
    </LangProvider>,
  );
  await waitFor(() => expect(host.calls.map((c) => c.command)).toEqual(expect.arrayContaining([Command.ShortcutTrigger, Command.DesktopNames])));
  // The stand-in has answered; its answers reach the page.
  await act(async () => {});
}

const line = () => document.body.textContent;

it.each([
  [['KDE'], 'en', 'F3 works while the Velto window is active. To use it anywhere, add the command “velto-desktop --toggle” in System Settings › Shortcuts › Add Command, then choose a key.'],
  [['KDE'], 'fr', 'F3 marche quand la fenêtre de Velto est active. Pour l’utiliser partout, ajoute la commande « velto-desktop --toggle » dans Configuration du système › Raccourcis › Ajouter une commande, puis choisis une touche.'],
  [['ubuntu', 'GNOME'], 'en', 'F3 works while the Velto window is active. To use it anywhere, add a shortcut that runs “velto-desktop --toggle” in Settings › Keyboard › Custom Shortcuts.'],
  [['XFCE'], 'fr', 'F3 marche quand la fenêtre de Velto est active. Pour l’utiliser partout, ajoute la commande « velto-desktop --toggle » dans Paramètres › Clavier › Raccourcis d’applications.'],
  [['Hyprland'], 'en', 'F3 works while the Velto window is active. To use it anywhere, add the line “bind = , F3, exec, velto-desktop --toggle” to hyprland.conf.'],
  [['sway'], 'en', 'F3 works while the Velto window is active. To use it anywhere, add the line “bindsym F3 exec velto-desktop --toggle” to your sway config.'],
  [['LXQt'], 'en', 'F3 works while the Velto window is active. To use it anywhere, make a shortcut that runs “velto-desktop --toggle” in your desktop’s keyboard settings.'],
  [[], 'fr', 'F3 marche quand la fenêtre de Velto est active. Pour l’utiliser partout, crée dans les réglages du clavier de ton bureau un raccourci qui lance « velto-desktop --toggle ».'],
])('without a global shortcut on %j (%s) tells how to bind one there', async (desktop, lang, text) => {
  await renderHint({ desktop, lang });
  expect(line()).toBe(text);
});

it('says nothing where the desktop bound the toggle', async () => {
  await renderHint({ trigger: 'Ctrl+F3', desktop: ['KDE'] });
  expect(line()).toBe('');
});
