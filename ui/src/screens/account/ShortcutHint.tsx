import { useEffect, useState } from 'react';
import { useShortcutLabel } from '../../frame/useShortcutLabel';
import { service } from '../../host/activeService';
import { useT } from '../../i18n';

type Texts = (fr: string, en: string) => string;

// How to bind the toggle command on each desktop we know, by the name the session gives it.
const HOW_TO_BIND: Partial<Record<string, (t: Texts) => string>> = {
  kde: (t) =>
    t(
      'ajoute la commande « velto-desktop --toggle » dans Configuration du système › Raccourcis › Ajouter une commande, puis choisis une touche.',
      'add the command “velto-desktop --toggle” in System Settings › Shortcuts › Add Command, then choose a key.',
    ),
  gnome: (t) =>
    t(
      'ajoute un raccourci qui lance « velto-desktop --toggle » dans Paramètres › Clavier › Raccourcis personnalisés.',
      'add a shortcut that runs “velto-desktop --toggle” in Settings › Keyboard › Custom Shortcuts.',
    ),
  xfce: (t) =>
    t(
      'ajoute la commande « velto-desktop --toggle » dans Paramètres › Clavier › Raccourcis d’applications.',
      'add the command “velto-desktop --toggle” in Settings › Keyboard › Application Shortcuts.',
    ),
  hyprland: (t) =>
    t(
      'ajoute à hyprland.conf la ligne « bind = , F3, exec, velto-desktop --toggle ».',
      'add the line “bind = , F3, exec, velto-desktop --toggle” to hyprland.conf.',
    ),
  sway: (t) =>
    t(
      'ajoute à la configuration de sway la ligne « bindsym F3 exec velto-desktop --toggle ».',
      'add the line “bindsym F3 exec velto-desktop --toggle” to your sway config.',
    ),
};

const ANY_DESKTOP = (t: Texts) =>
  t(
    'crée dans les réglages du clavier de ton bureau un raccourci qui lance « velto-desktop --toggle ».',
    'make a shortcut that runs “velto-desktop --toggle” in your desktop’s keyboard settings.',
  );

// One question per page: the desktop does not change while the program runs.
let asked: Promise<string[]> | undefined;
function runningDesktop(): Promise<string[]> {
  asked ??= service.desktopNames().catch(() => []);
  return asked;
}

function useDesktopNames(): string[] | null {
  const [names, setNames] = useState<string[] | null>(null);
  useEffect(() => {
    let mounted = true;
    void runningDesktop().then((answer) => mounted && setNames(answer));
    return () => {
      mounted = false;
    };
  }, []);
  return names;
}

/**
 * Where the desktop gave Velto no global shortcut, F3 reaches it only while its window is
 * active: this line tells how to bind the toggle command to a key on the running desktop.
 */
export function ShortcutHint() {
  const { t } = useT();
  const shortcut = useShortcutLabel();
  const names = useDesktopNames();
  if (!shortcut.settled || shortcut.everywhere || names === null) return null;
  const how = names.map((name) => HOW_TO_BIND[name.toLowerCase()]).find((found) => found !== undefined) ?? ANY_DESKTOP;
  return (
    <p className="rise mt-3 text-sm leading-snug text-mist-400" style={{ animationDelay: '100ms' }}>
      {t('F3 marche quand la fenêtre de Velto est active. Pour l’utiliser partout, ', 'F3 works while the Velto window is active. To use it anywhere, ')}
      {how(t)}
    </p>
  );
}
