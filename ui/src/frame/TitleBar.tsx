import type { ReactNode } from 'react';
import { closeWindow, minimizeWindow } from '../host/window';
import { useT } from '../i18n/LangProvider';
import { Logo } from './Logo';
import { useShortcutLabel } from './useShortcutLabel';
import { useTabCycle } from './useTabCycle';

export interface TitleBarProps {
  onPeri?: boolean;
  children?: ReactNode;
}

// The window frame the page draws itself: the bare band and the logo move the window (our
// shell's drag-region marker), the right-hand row never does.
export function TitleBar({ onPeri = false, children }: TitleBarProps) {
  const { t } = useT();
  const shortcut = useShortcutLabel();
  const keyCapTitle = shortcut.everywhere
    ? t(`${shortcut.label} affiche ou masque Velto`, `${shortcut.label} shows or hides Velto`)
    : t(
        `${shortcut.label} affiche ou masque Velto quand la fenêtre est active — pour partout, lie « velto-desktop --toggle » à une touche`,
        `${shortcut.label} shows or hides Velto while its window is active — to use it anywhere, bind “velto-desktop --toggle” to a key`,
      );
  // Every layout has one title bar: it holds the window's Tab cycle.
  useTabCycle();
  const keyCap = onPeri ? 'bg-night-950/10 text-night-800' : 'bg-white/5 text-mist-400';
  const shape = 'flex h-9 w-10 items-center justify-center rounded-full transition-colors';
  const ink = onPeri ? 'text-night-800' : 'text-mist-400';
  const minimizeHover = onPeri ? 'hover:bg-night-950/10' : 'hover:bg-white/5 hover:text-mist-100';
  // Close turns red on either variant.
  const closeHover = 'hover:bg-[#e5484d] hover:text-white';
  // `data-velto-drag-region` marks what our shell treats as a window drag handle.
  return (
    <header
      data-velto-drag-region=""
      className="relative z-40 flex h-11 shrink-0 items-center justify-between pr-1 pl-4"
    >
      <div data-velto-drag-region="" className="pointer-events-none">
        <Logo size={18} onPeri={onPeri} />
      </div>
      <div className="flex items-center gap-[2px]">
        {children}
        <kbd
          title={keyCapTitle}
          className={`mr-1 rounded-[6px] px-1.5 py-0.5 font-sans text-[11px] font-semibold ${keyCap}`}
        >
          {shortcut.label}
        </kbd>
        <button
          type="button"
          aria-label={t('Réduire', 'Minimize')}
          onClick={minimizeWindow}
          className={`${shape} ${ink} ${minimizeHover}`}
        >
          <svg viewBox="0 0 10 10" width={10} height={10} aria-hidden="true">
            <path d="M0 5h10" stroke="currentColor" strokeWidth={1} />
          </svg>
        </button>
        <button
          type="button"
          aria-label={t('Fermer', 'Close')}
          onClick={closeWindow}
          className={`${shape} ${ink} ${closeHover}`}
        >
          <svg viewBox="0 0 10 10" width={10} height={10} aria-hidden="true">
            <path d="M0 0l10 10M10 0L0 10" stroke="currentColor" strokeWidth={1} />
          </svg>
        </button>
      </div>
    </header>
  );
}
