import { useState } from 'react';
import type { ReactNode } from 'react';
import { allowNotifications, quitApp, setAutostart } from '../../api';
import { useT } from '../../i18n';
import { usePanelShowsIcon } from '../../session/backgroundMode';
import { AUTOSTART, BACKGROUND, NOTIFY, usePreference } from '../../session/preferences';

/** The three session switches, as tiles in the look of the facts row above them. */
export function SessionSettings() {
  const { t } = useT();
  const [notifyOn, setNotifyOn] = usePreference(NOTIFY);
  const [autostartOn, setAutostartOn] = usePreference(AUTOSTART);
  const [autostartBusy, setAutostartBusy] = useState(false);
  const [autostartFailed, setAutostartFailed] = useState(false);
  const [backgroundOn, setBackgroundOn] = usePreference(BACKGROUND);
  const panel = usePanelShowsIcon();

  const switchNotify = () => {
    const next = !notifyOn;
    setNotifyOn(next);
    // The preview shows notifications through the browser, which asks the user first.
    if (next) allowNotifications().catch(() => {});
  };

  // The choice is kept only once the host has written or removed the entry.
  const switchAutostart = () => {
    const next = !autostartOn;
    setAutostartBusy(true);
    setAutostartFailed(false);
    setAutostart(next).then(
      () => {
        setAutostartOn(next);
        setAutostartBusy(false);
      },
      () => {
        setAutostartFailed(true);
        setAutostartBusy(false);
      },
    );
  };

  return (
    <div className="rise mt-3 grid grid-cols-2 gap-3" style={{ animationDelay: '90ms' }}>
      <SettingTile
        term={t('Notifications de statut', 'Status notifications')}
        note={t('Serveur en ligne, arrêté ou nouveau.', 'A server online, stopped or new.')}
        on={notifyOn}
        onSwitch={switchNotify}
      />
      <SettingTile
        term={t('Lancer avec ma session', 'Start with my session')}
        note={
          autostartFailed
            ? t('Impossible de modifier ce réglage.', "Couldn't change this setting.")
            : t('Velto démarre en arrière-plan.', 'Velto starts in the background.')
        }
        failed={autostartFailed}
        on={autostartOn}
        busy={autostartBusy}
        onSwitch={switchAutostart}
      />
      <SettingTile
        wide
        term={t('Garder Velto en arrière-plan à la fermeture', 'Keep Velto running when closed')}
        note={
          panel === false
            ? t(
                'Le tableau de bord de ce bureau n’affiche pas d’icône : F3 ou « velto-desktop --toggle » ramène la fenêtre.',
                'This desktop’s panel shows no icon: F3 or “velto-desktop --toggle” brings the window back.',
              )
            : backgroundOn
              ? t('Fermer la fenêtre la cache ; l’icône du tableau de bord la rouvre.', 'Closing the window hides it; the panel icon brings it back.')
              : t('Fermer la fenêtre quitte Velto.', 'Closing the window quits Velto.')
        }
        on={backgroundOn}
        onSwitch={() => setBackgroundOn(!backgroundOn)}
      >
        <button
          type="button"
          onClick={() => void quitApp().catch(() => {})}
          className="shrink-0 rounded-full px-4 py-1.5 text-xs font-semibold text-mist-300 ring-1 ring-night-700 ring-inset hover:bg-night-700 hover:text-white"
        >
          {t('Quitter Velto', 'Quit Velto')}
        </button>
      </SettingTile>
    </div>
  );
}

interface SettingTileProps {
  term: string;
  note: string;
  on: boolean;
  onSwitch: () => void;
  busy?: boolean;
  failed?: boolean;
  /** Across both columns. */
  wide?: boolean;
  /** Beside the switch. */
  children?: ReactNode;
}

function SettingTile({ term, note, on, onSwitch, busy = false, failed = false, wide = false, children }: SettingTileProps) {
  return (
    <div className={`flex min-w-0 items-center gap-4 rounded-[24px] bg-night-800 p-5 ${wide ? 'col-span-2' : ''}`}>
      <div className="min-w-0 flex-1">
        <p className="text-xs text-mist-400">{term}</p>
        <p className={`mt-1 text-sm leading-snug ${failed ? 'text-mist-300' : 'text-mist-400'}`}>{note}</p>
      </div>
      {children}
      <Switch label={term} on={on} busy={busy} onSwitch={onSwitch} />
    </div>
  );
}

function Switch({ label, on, busy, onSwitch }: { label: string; on: boolean; busy: boolean; onSwitch: () => void }) {
  return (
    <button
      type="button"
      role="switch"
      aria-label={label}
      aria-checked={on}
      aria-busy={busy}
      disabled={busy}
      onClick={onSwitch}
      className={`relative h-7 w-12 shrink-0 rounded-full transition-colors disabled:opacity-60 ${on ? 'bg-peri-600' : 'bg-night-700'}`}
    >
      <span
        aria-hidden
        className={`absolute top-1 left-1 size-5 rounded-full bg-white transition-transform ${on ? 'translate-x-5' : ''}`}
      />
    </button>
  );
}
