import { useT } from '../i18n';

/** Loads again at once, beside a line that says the last load failed. */
export function RetryButton({ onRetry }: { onRetry: () => void }) {
  const { t } = useT();
  return (
    <button
      type="button"
      onClick={onRetry}
      className="rounded-full bg-night-700 px-3.5 py-1.5 text-xs font-semibold text-mist-100 hover:bg-peri-600 hover:text-white"
    >
      {t('Réessayer', 'Retry')}
    </button>
  );
}
