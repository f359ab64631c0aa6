import { useT } from '../i18n';
import { useUpdateState } from './hooks';
import { installUpdate } from './pageUpdate';
import { bannerButton, bannerText, failureLine } from './texts';

export interface UpdateBannerProps {
  /** Stacked form for the navigation column; the default is one row. */
  vertical?: boolean;
}

/** Announces a release, shows the installation's progress and offers a retry after a failure. */
export function UpdateBanner({ vertical = false }: UpdateBannerProps) {
  const state = useUpdateState();
  const { t } = useT();
  const text = bannerText(state, t);
  if (text === null) return null;
  const button = bannerButton(state, t);
  const cause = failureLine(state, t);

  const layout = vertical ? 'flex-col p-3' : 'mx-3 mb-2 items-center py-2 pr-2 pl-4';
  return (
    <div
      role="status"
      className={`flex gap-3 rounded-[20px] bg-peri-600 text-white shadow-[0_12px_32px_-12px_rgb(8_8_11/0.6)] ${layout}`}
    >
      <div className="min-w-0 flex-1">
        <p className="truncate text-sm font-semibold">{text}</p>
        {cause && <p className="mt-0.5 text-xs text-mist-100">{cause}</p>}
        {state.step === 'installing' && <ProgressTrack percent={state.percent} />}
      </div>
      {button && (
        <button
          type="button"
          onClick={() => void installUpdate()}
          className={`shrink-0 rounded-full bg-white px-4 py-2 text-[13px] font-semibold text-peri-600 hover:bg-peri-100 ${vertical ? 'w-full' : ''}`}
        >
          {button}
        </button>
      )}
    </div>
  );
}

function ProgressTrack({ percent }: { percent: number | null }) {
  const known = percent !== null;
  return (
    <div
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={known ? percent : undefined}
      className="mt-1.5 h-1 overflow-hidden rounded-full bg-night-950/30"
    >
      <div
        className={`h-full rounded-full bg-white ${known ? 'transition-[width]' : 'w-1/3 animate-pulse'}`}
        style={known ? { width: `${percent}%` } : undefined}
      />
    </div>
  );
}
