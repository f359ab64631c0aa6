import { useShortcutLabel } from '../../frame/useShortcutLabel';
import { useT } from '../../i18n';

/**
 * Where the desktop gave Velto no global shortcut, F3 reaches it only while its window is
 * active: this line tells how to bind the toggle command to a key on the usual desktops.
 */
export function ShortcutHint() {
  const { t } = useT();
  const shortcut = useShortcutLabel();
  if (!shortcut.settled || shortcut.everywhere) return null;
  return (
    <p className="rise mt-3 text-sm leading-snug text-mist-400" style={{ animationDelay: '100ms' }}>
      {t(
        'F3 marche quand la fenêtre de Velto est active. Pour l’utiliser partout, crée un raccourci clavier qui lance « velto-desktop --toggle » : Configuration du système › Raccourcis (KDE), Paramètres › Clavier › Raccourcis personnalisés (GNOME), Clavier › Raccourcis d’applications (Xfce).',
        'F3 works while the Velto window is active. To use it anywhere, make a keyboard shortcut that runs “velto-desktop --toggle”: System Settings › Shortcuts (KDE), Settings › Keyboard › Custom Shortcuts (GNOME), Keyboard › Application Shortcuts (Xfce).',
      )}
    </p>
  );
}
