import { useEffect, useRef, useState } from 'react';
import { Icons } from '../frame/Icons';
import { useT } from '../i18n/LangProvider';

/** How long "Copié" stays after a copy. */
const COPIED_MS = 1400;

/** Copies the sign-in code, for typing it on another device. */
export function CopyCodeButton({ code }: { code: string }) {
  const { t } = useT();
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  async function copy() {
    try {
      await navigator.clipboard.writeText(code);
    } catch {
      return; // nothing was copied, so nothing is confirmed
    }
    clearTimeout(timer.current);
    setCopied(true);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  }

  const Icon = copied ? Icons.Check : Icons.Copy;
  return (
    <button
      type="button"
      onClick={() => void copy()}
      className="inline-flex items-center gap-1.5 rounded-full bg-night-950/10 px-3.5 py-2 text-sm font-semibold hover:bg-night-950/20"
    >
      <Icon className="size-4" />
      {copied ? t('Copié', 'Copied') : t('Copier le code', 'Copy code')}
    </button>
  );
}
