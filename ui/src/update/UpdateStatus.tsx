import { useT } from '../i18n';
import { useUpdateState } from './hooks';
import { checkForUpdate, installUpdate } from './pageUpdate';
import { canInstall, installButton, isBusy, statusLine } from './texts';

/** The account screen's version cell: the version, what is known about updates, one button. */
export function UpdateStatus({ version }: { version: string }) {
  const state = useUpdateState();
  const { t } = useT();
  const line = statusLine(state, t);
  const good = state.step === 'ready' || state.step === 'uptodate';
  const button = 'mt-2 whitespace-nowrap rounded-full px-3.5 py-1.5 text-xs font-semibold';

  return (
    <div>
      <p className="text-lg font-semibold">{version}</p>
      {/* Its place is kept while there is no line, so that its arrival moves nothing below. */}
      {line !== null ? (
        <p data-tone={good ? 'ok' : 'muted'} className={`h-4 truncate text-xs ${good ? 'text-ok' : 'text-mist-400'}`}>
          {line}
        </p>
      ) : (
        <div aria-hidden="true" className="h-4" />
      )}
      {canInstall(state) ? (
        <button
          type="button"
          onClick={() => void installUpdate()}
          className={`${button} bg-peri-600 text-white hover:shadow-[inset_0_0_0_2px_rgb(255_255_255/0.35)]`}
        >
          {installButton(state, t)}
        </button>
      ) : (
        <button
          type="button"
          disabled={isBusy(state)}
          onClick={() => void checkForUpdate(true)}
          className={`${button} bg-night-700 text-mist-100 enabled:hover:bg-peri-600 enabled:hover:text-white disabled:opacity-60`}
        >
          {t('Rechercher les mises à jour', 'Check for updates')}
        </button>
      )}
    </div>
  );
}
