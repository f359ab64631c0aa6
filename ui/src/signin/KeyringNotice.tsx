import { useT } from '../i18n/LangProvider';
import { keyringLine } from '../session/keyring';
import type { KeyringState } from '../session/keyring';

export interface KeyringNoticeProps {
  state: KeyringState;
  onRetry: () => void;
}

// The keyring's line on the sign-in screen, with a retry where the user has something to fix.
export function KeyringNotice({ state, onRetry }: KeyringNoticeProps) {
  const { t } = useT();
  const line = keyringLine(state);
  if (!line) return null;
  return (
    <div data-keyring={state} className="mt-5 flex max-w-[28rem] flex-col items-start gap-3">
      <p role={line.retry ? 'alert' : 'status'} className="text-[15px] font-semibold">
        {t(line.fr, line.en)}
      </p>
      {line.retry && (
        <button
          type="button"
          onClick={onRetry}
          className="rounded-full border border-night-950/25 px-5 py-2 text-sm font-semibold hover:bg-night-950/5"
        >
          {t('Réessayer', 'Try again')}
        </button>
      )}
    </div>
  );
}
