import { useEffect, useRef, useState } from 'react';
import { Icons } from '../../frame';
import { useT } from '../../i18n';

/** How long the check mark stays after a copy. */
export const COPY_FEEDBACK_MS = 1400;

export interface CopyButtonProps {
  value: string;
  /** The server whose address this is; it names the button. */
  serverName: string;
  className?: string;
}

/** Copies `value` to the clipboard and confirms with a check mark for a moment. */
export function CopyButton({ value, serverName, className = '' }: CopyButtonProps) {
  const { t } = useT();
  const [copied, setCopied] = useState(false);
  const resetTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const mounted = useRef(false);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      clearTimeout(resetTimer.current);
      resetTimer.current = undefined;
    };
  }, []);

  async function copy() {
    try {
      await navigator.clipboard.writeText(value);
    } catch {
      return; // Nothing was copied, so nothing is confirmed.
    }
    // A second copy while the mark shows writes again but keeps the first deadline.
    if (!mounted.current || resetTimer.current !== undefined) return;
    setCopied(true);
    resetTimer.current = setTimeout(() => {
      resetTimer.current = undefined;
      setCopied(false);
    }, COPY_FEEDBACK_MS);
  }

  const Icon = copied ? Icons.Check : Icons.Copy;
  return (
    <button
      type="button"
      onClick={() => void copy()}
      aria-label={
        copied
          ? t('Copié', 'Copied')
          : t(`Copier l'adresse de ${serverName}`, `Copy the address of ${serverName}`)
      }
      className={`grid size-9 shrink-0 place-items-center rounded-full ${className}`}
    >
      <Icon className="size-4" />
    </button>
  );
}
