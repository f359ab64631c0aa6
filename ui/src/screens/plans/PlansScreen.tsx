import { useEffect, useRef, useState } from 'react';
import { getCatalog } from '../../api';
import type { CatalogGame } from '../../api';
import { useT } from '../../i18n';
import { ToyAnchor } from '../../toys';
import { PageHeading, RetryButton, useServiceRead } from '../../shared';
import { GamePlansPage } from './GamePlansPage';
import { formatPrice, lowestPrice, taglineFor } from './pricing';

const ENTRY_STAGGER_MS = 60;

interface Selection {
  game: string;
  plan: string | null;
}

/** `?game=cs2&plan=5v5` opens that game's page as soon as the catalogue has it. */
function selectionFromAddress(): Selection | null {
  const query = new URLSearchParams(location.search);
  const game = query.get('game');
  return game ? { game, plan: query.get('plan') || null } : null;
}

/** The games on offer with their plans; one game's page once the user picks it. */
export function PlansScreen() {
  const { data: catalog, failed, reload } = useServiceRead(getCatalog);
  const [selection, setSelection] = useState<Selection | null>(selectionFromAddress);
  // The game whose page was left: its card takes the focus back, as the page took it from there.
  const [leftGame, setLeftGame] = useState<string | null>(null);

  const game = selection && catalog?.find((candidate) => candidate.slug === selection.game);
  if (game && selection) {
    return (
      <GamePlansPage
        key={game.slug}
        game={game}
        initialPlan={selection.plan}
        onBack={() => {
          setLeftGame(game.slug);
          setSelection(null);
        }}
      />
    );
  }
  return (
    <GameList
      catalog={catalog}
      failed={failed}
      focusedGame={leftGame}
      onRetry={reload}
      onSelect={(slug, plan) => setSelection({ game: slug, plan })}
    />
  );
}

const COLUMNS = 'mt-8 grid grid-cols-[repeat(auto-fill,minmax(220px,1fr))] gap-x-5';

interface GameListProps {
  catalog: CatalogGame[] | null;
  failed: boolean;
  /** The game whose card has the focus when the list shows. */
  focusedGame: string | null;
  onRetry: () => void;
  onSelect: (game: string, plan: string | null) => void;
}

function GameList({ catalog, failed, focusedGame, onRetry, onSelect }: GameListProps) {
  const { t } = useT();
  return (
    <div className="p-8">
      <PageHeading>{t('Offres', 'Plans')}</PageHeading>
      <p className="mt-3 text-mist-400">
        {t('Choisis un jeu pour voir ses offres.', 'Pick a game to see its plans.')}
      </p>
      {failed ? (
        <p className="mt-8 flex items-center gap-3 text-mist-300">
          {t('Impossible de charger les offres.', "Couldn't load the plans.")}
          <RetryButton onRetry={onRetry} />
        </p>
      ) : catalog === null ? (
        <div className={`${COLUMNS} gap-y-5`} aria-hidden="true" data-testid="plan-placeholders">
          {[0, 1].map((n) => (
            <div key={n} className="aspect-[5/4] animate-pulse rounded-[30px] bg-night-800" />
          ))}
        </div>
      ) : (
        <ul className={`${COLUMNS} gap-y-8`}>
          {catalog.map((game, index) => (
            <GameEntry
              key={game.slug}
              game={game}
              index={index}
              focused={game.slug === focusedGame}
              onSelect={onSelect}
            />
          ))}
        </ul>
      )}
    </div>
  );
}

interface GameEntryProps {
  game: CatalogGame;
  index: number;
  focused: boolean;
  onSelect: (game: string, plan: string | null) => void;
}

function GameEntry({ game, index, focused, onSelect }: GameEntryProps) {
  const { t, lang, locale } = useT();
  const from = lowestPrice(game);
  const card = useRef<HTMLButtonElement>(null);
  // Taken once, when the entry shows again after its game's page.
  useEffect(() => {
    if (focused) card.current?.focus();
  }, [focused]);
  return (
    <li className="rise" style={{ animationDelay: `${index * ENTRY_STAGGER_MS}ms` }} data-game={game.slug}>
      <button
        type="button"
        data-toy-hover=""
        ref={card}
        onClick={() => onSelect(game.slug, null)}
        className="peri-card relative flex aspect-[5/4] w-full flex-col items-start justify-between rounded-[30px] p-5 text-left transition hover:brightness-110"
      >
        <span className="pointer-events-none absolute inset-0 flex items-center justify-center">
          {/* Small enough that the toy reaches neither the price pill above nor the name below. */}
          <span className="block w-[34%] -translate-y-[2%]">
            <ToyAnchor slug={game.slug} />
          </span>
        </span>
        {from === null ? (
          <span />
        ) : (
          <span className="relative rounded-full bg-night-950/35 px-3 py-1.5 text-xs font-semibold backdrop-blur-sm">
            {t('dès', 'from')} {formatPrice(from, locale)} {t('/mois', '/mo')}
          </span>
        )}
        <span className="relative block w-full min-w-0">
          <span className="block text-xl leading-tight font-black">{game.name}</span>
          <span className="line-clamp-1 text-sm text-mist-100">{taglineFor(game, lang)}</span>
        </span>
      </button>
      <div className="mt-3 flex flex-wrap gap-2">
        {game.plans.map((plan) => (
          <button
            key={plan.slug}
            type="button"
            data-plan={plan.slug}
            onClick={() => onSelect(game.slug, plan.slug)}
            className={`rounded-full px-4 py-2 text-sm font-semibold ${
              plan.popular
                ? 'bg-peri-600 text-white hover:shadow-[inset_0_0_0_2px_rgb(255_255_255/0.35)]'
                : 'bg-night-800 text-mist-100 hover:bg-night-700'
            }`}
          >
            {plan.name} · {formatPrice(plan.priceEur, locale)}
          </button>
        ))}
      </div>
    </li>
  );
}
