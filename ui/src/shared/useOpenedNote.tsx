import { useEffect, useRef, useState } from 'react';
import { useT } from '../i18n/LangProvider';

/** How long "Opened in your browser" stays after a page was opened. */
export const OPENED_NOTE_MS = 2000;

/**
 * A short confirmation that a page went to the browser: `confirm()` shows it (again) for
 * OPENED_NOTE_MS; `note` is the line to show, or null.
 */
export function useOpenedNote(): { note: string | null; confirm: () => void } {
  const { t } = useT();
  const [shown, setShown] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  function confirm() {
    clearTimeout(timer.current);
    setShown(true);
    timer.current = setTimeout(() => setShown(false), OPENED_NOTE_MS);
  }
  return { note: shown ? t('Ouvert dans ton navigateur', 'Opened in your browser') : null, confirm };
}
