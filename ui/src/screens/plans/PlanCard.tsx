import type { KeyboardEvent } from 'react';
import type { CatalogPlan } from '../../api';
import { Icons } from '../../frame';
import { useT } from '../../i18n';
import { formatPrice } from './pricing';

export interface PlanCardProps {
  plan: CatalogPlan;
  chosen: boolean;
  /** The "Popular" badge only means something when there is a choice. */
  several: boolean;
  onPick: () => void;
  onKeyDown?: (event: KeyboardEvent<HTMLButtonElement>) => void;
}

/** One choice of the plan page's radio group. */
export function PlanCard({ plan, chosen, several, onPick, onKeyDown }: PlanCardProps) {
  const { t, locale } = useT();
  return (
    <button
      type="button"
      role="radio"
      aria-checked={chosen}
      tabIndex={chosen ? 0 : -1}
      data-plan={plan.slug}
      onClick={onPick}
      onKeyDown={onKeyDown}
      className={`flex w-full items-center gap-3 rounded-[20px] px-4 py-3 text-left ${
        chosen ? 'peri-card text-white' : 'bg-night-800 hover:bg-night-700'
      }`}
    >
      {chosen ? (
        <span className="grid size-5 shrink-0 place-items-center rounded-full bg-white text-peri-600">
          <Icons.Check className="size-3" />
        </span>
      ) : (
        <span className="size-5 shrink-0 rounded-full ring-2 ring-mist-400 ring-inset" />
      )}
      <span className="min-w-0 flex-1 truncate text-[15px] font-semibold">{plan.name}</span>
      {plan.popular && several && (
        <span
          className={`rounded-full px-2 py-0.5 text-[11px] font-semibold ${
            chosen ? 'bg-night-950/30' : 'bg-peri-600 text-white'
          }`}
        >
          {t('Populaire', 'Popular')}
        </span>
      )}
      <span className="shrink-0 whitespace-nowrap">
        <span className="text-[17px] font-black tabular-nums">{formatPrice(plan.priceEur, locale)}</span>
        <span className={`text-xs ${chosen ? 'text-mist-100' : 'text-mist-400'}`}> {t('/mois', '/mo')}</span>
      </span>
    </button>
  );
}
