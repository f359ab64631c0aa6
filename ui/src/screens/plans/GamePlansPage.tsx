import { useEffect, useRef, useState } from 'react';
import type { KeyboardEvent } from 'react';
import { checkoutUrl, openUrl, SERVICE_HOST_NAME } from '../../api';
import type { CatalogGame } from '../../api';
import { Icons } from '../../frame';
import { useT } from '../../i18n';
import { ToyAnchor } from '../../toys';
import { PageHeading, useOpenedNote } from '../../shared';
import { PlanCard } from './PlanCard';
import { choosePlan, formatPrice, taglineFor } from './pricing';
import { planSpecRows } from './specRows';

export interface GamePlansPageProps {
  game: CatalogGame;
  initialPlan: string | null;
  onBack: () => void;
}

const NEXT_KEYS = new Set(['ArrowDown', 'ArrowRight']);
const PREVIOUS_KEYS = new Set(['ArrowUp', 'ArrowLeft']);

/** One game's plans side by side, the chosen plan's specifications and the way to pay. */
export function GamePlansPage({ game, initialPlan, onBack }: GamePlansPageProps) {
  const { t, lang, locale } = useT();
  const [chosenSlug, setChosenSlug] = useState(() => choosePlan(game, initialPlan)?.slug ?? null);
  const plan = choosePlan(game, chosenSlug);
  const group = useRef<HTMLDivElement>(null);
  const opened = useOpenedNote();

  // Escape goes back to the list, as the back button does.
  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented) return;
      event.preventDefault();
      onBack();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [onBack]);

  // Arrow keys move the choice, as in any radio group.
  function moveChoice(event: KeyboardEvent<HTMLButtonElement>, index: number) {
    const step = NEXT_KEYS.has(event.key) ? 1 : PREVIOUS_KEYS.has(event.key) ? -1 : 0;
    if (step === 0) return;
    event.preventDefault();
    const count = game.plans.length;
    const nextIndex = (index + step + count) % count;
    const next = game.plans[nextIndex];
    if (!next) return;
    setChosenSlug(next.slug);
    group.current?.querySelectorAll<HTMLElement>('[role="radio"]')[nextIndex]?.focus();
  }

  return (
    <div className="flex min-h-full flex-col px-8 pt-5 pb-6">
      <button
        type="button"
        onClick={onBack}
        className="inline-flex items-center gap-1 self-start rounded-full px-3 py-1.5 text-sm font-semibold text-mist-400 hover:bg-night-800 hover:text-white"
      >
        <Icons.Back className="size-4" /> {t('Offres', 'Plans')}
      </button>

      <header className="rise mt-4 flex items-center gap-6">
        <div
          data-toy-drag=""
          data-toy-hover=""
          className="peri-card relative size-[140px] shrink-0 cursor-grab touch-pan-y rounded-[30px] active:cursor-grabbing"
        >
          <div className="pointer-events-none absolute inset-0 flex items-center justify-center">
            <div className="absolute bottom-[13%] left-1/2 h-[8%] w-[44%] -translate-x-1/2 rounded-[50%] bg-night-950/35 blur-xl" />
            <div className="relative w-[62%]">
              <ToyAnchor slug={game.slug} turn />
            </div>
          </div>
        </div>
        <div className="min-w-0">
          <PageHeading>{game.name}</PageHeading>
          <p className="mt-3 leading-snug text-mist-400">{taglineFor(game, lang)}</p>
        </div>
      </header>

      <div ref={group} role="radiogroup" aria-label={t('Offres', 'Plans')} className="mt-6 flex flex-col gap-2">
        {game.plans.map((candidate, index) => (
          <PlanCard
            key={candidate.slug}
            plan={candidate}
            chosen={candidate.slug === plan?.slug}
            several={game.plans.length > 1}
            onPick={() => setChosenSlug(candidate.slug)}
            onKeyDown={(event) => moveChoice(event, index)}
          />
        ))}
      </div>

      {plan && (
        <>
          <section
            aria-label={t(`Offre ${plan.name}`, `${plan.name} plan`)}
            className="mt-3 mb-6 grid grid-cols-2 gap-2 wide:grid-cols-4"
          >
            {planSpecRows(plan, t).map((row) => {
              const Icon = Icons[row.icon];
              return (
                <div
                  key={row.icon}
                  title={row.label}
                  className="flex min-w-0 items-center gap-2.5 rounded-2xl bg-night-800 px-3 py-2.5"
                >
                  <Icon className="size-5 shrink-0 text-peri-400" />
                  <span className="truncate text-[15px] font-semibold tabular-nums">{row.value}</span>
                </div>
              );
            })}
          </section>

          {/* The figures keep the fade's height below them, so that scrolled to the end they clear it. */}
          <div className="sticky bottom-0 z-40 -mx-8 mt-auto bg-night-850 px-8 pt-4 pb-1">
            <div aria-hidden="true" className="pointer-events-none absolute inset-x-0 -top-6 h-6 bg-linear-to-t from-night-850 to-transparent" />
            <button
              type="button"
              onClick={() => void openUrl(checkoutUrl(game.slug, plan.slug)).then(opened.confirm, () => {})}
              className="btn-primary flex w-full items-center justify-center gap-2 rounded-full px-6 py-3.5 text-[15px] font-semibold text-white"
            >
              {t(
                `Payer ${plan.name} · ${formatPrice(plan.priceEur, locale)}`,
                `Pay for ${plan.name} · ${formatPrice(plan.priceEur, locale)}`,
              )}
              <Icons.External className="size-4" />
            </button>
            <p role="status" className="mt-2 text-center text-xs text-mist-400">
              {opened.note ??
                t(
                  `Le paiement se fait sur ${SERVICE_HOST_NAME}, dans ton navigateur.`,
                  `Payment happens on ${SERVICE_HOST_NAME}, in your browser.`,
                )}
            </p>
          </div>
        </>
      )}
    </div>
  );
}
