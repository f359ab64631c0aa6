import { useCallback, useEffect, useRef, useState } from 'react';
import { getServers } from '../../api';
import type { GameServer } from '../../api';
import { Icons } from '../../frame';
import { useT } from '../../i18n';
import { ToyAnchor } from '../../toys';
import { endsSession } from '../../session';
import { PageHeading, RetryButton, useServiceRead } from '../../shared';
import { CopyButton } from './CopyButton';
import { resourceLine } from './resources';
import { EMPTY_TOYS, serverStatus } from './status';
import { StatusPill } from './StatusPill';

/** The list reloads on this beat for as long as the screen is open, whatever happened before. */
export const SERVERS_REFRESH_MS = 20_000;
/** Entrance stagger between cards. */
const CARD_STAGGER_MS = 60;

export interface ServersScreenProps {
  token: string;
  onSignOut: () => unknown;
  onShop: () => void;
}

export function ServersScreen({ token, onSignOut, onShop }: ServersScreenProps) {
  const { t, locale } = useT();
  const loadServers = useCallback(() => getServers(token), [token]);
  const {
    data: servers,
    loadedAt: updatedAt,
    failed,
    reload,
  } = useServiceRead(loadServers, {
    refreshMs: SERVERS_REFRESH_MS,
    onError: (error) => endsSession(error, onSignOut),
  });

  return (
    <div className="p-8">
      <PageHeading>{t('Mes serveurs', 'My servers')}</PageHeading>
      {failed && updatedAt ? (
        <p role="status" className="mt-3 flex items-center gap-3 text-mist-300">
          {t(
            `Hors ligne — dernière mise à jour à ${clockTime(updatedAt, locale)}`,
            `Offline — last updated ${clockTime(updatedAt, locale)}`,
          )}
          <RetryButton onRetry={reload} />
        </p>
      ) : (
        <p className="mt-3 text-mist-400">
          {t('Tes serveurs de jeu et leur état.', 'Your game servers and their status.')}
        </p>
      )}
      <StatusAnnouncer servers={servers} />
      <div className="mt-8">
        {servers === null ? (
          failed ? (
            <p className="flex items-center gap-3 text-mist-300">
              {t(
                'Impossible de charger tes serveurs. Nouvel essai dans quelques secondes…',
                "Couldn't load your servers. Retrying in a few seconds…",
              )}
              <RetryButton onRetry={reload} />
            </p>
          ) : (
            <Placeholders />
          )
        ) : servers.length === 0 ? (
          <EmptyState onShop={onShop} />
        ) : (
          <ul className={GRID}>
            {servers.map((server, index) => (
              <ServerItem
                key={server.id}
                server={server}
                index={index}
                lastKnownAt={failed ? updatedAt : null}
              />
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}

/** A status as last loaded: "En ligne · à 14:05". */
function lastKnownLabel(label: string, time: string, t: (fr: string, en: string) => string): string {
  return t(`${label} · à ${time}`, `${label} · at ${time}`);
}

/** Hours and minutes on a 24-hour clock ("14:32"). */
function clockTime(instant: Date, locale: string): string {
  return instant.toLocaleTimeString(locale, { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });
}

/**
 * Tells a screen reader when a server's status changes between two loads ("Clan du Nord :
 * En ligne"); the first list is not announced.
 */
function StatusAnnouncer({ servers }: { servers: GameServer[] | null }) {
  const { t, lang } = useT();
  const known = useRef<Map<string, string> | null>(null);
  const [message, setMessage] = useState('');
  useEffect(() => {
    if (!servers) return;
    const previous = known.current;
    known.current = new Map(servers.map((server) => [server.id, server.status]));
    if (!previous) return;
    const changes = servers
      .filter((server) => previous.has(server.id) && previous.get(server.id) !== server.status)
      .map((server) => `${server.name}${t(' : ', ': ')}${serverStatus(server.status, lang).label}`);
    if (changes.length > 0) setMessage(changes.join('. '));
  }, [servers, t, lang]);
  return (
    <p aria-live="polite" className="sr-only" data-testid="status-announcer">
      {message}
    </p>
  );
}

const GRID = 'grid grid-cols-[repeat(auto-fill,minmax(220px,1fr))] gap-5';

function Placeholders() {
  return (
    <div className={GRID} aria-hidden="true" data-testid="server-placeholders">
      {[0, 1, 2].map((n) => (
        <div key={n} className="aspect-square animate-pulse rounded-[30px] bg-night-800" />
      ))}
    </div>
  );
}

interface ServerItemProps {
  server: GameServer;
  index: number;
  /** When the shown status was last loaded, while later loads fail; null while it is current. */
  lastKnownAt: Date | null;
}

function ServerItem({ server, index, lastKnownAt }: ServerItemProps) {
  const { t, lang, locale } = useT();
  // The entrance plays once, when the card first shows; its delay stays what it was then.
  const [entranceDelay] = useState(index * CARD_STAGGER_MS);
  const status = serverStatus(server.status, lang);
  const planLabel = t(`Offre ${server.plan.name}`, `${server.plan.name} plan`);

  return (
    <li className="rise" style={{ animationDelay: `${entranceDelay}ms` }}>
      <article
        data-toy-hover=""
        className="peri-card relative flex aspect-square flex-col justify-between rounded-[30px] p-5"
      >
        <div className="pointer-events-none absolute inset-0 flex items-center justify-center">
          {/* The anchor pads itself in percent of its container, so the container sets the width. */}
          <div className="w-[48%] -translate-y-[6%]">
            <ToyAnchor slug={server.game.slug} />
          </div>
        </div>
        <StatusPill
          label={lastKnownAt ? lastKnownLabel(status.label, clockTime(lastKnownAt, locale), t) : status.label}
          dot={status.dot}
          lastKnown={lastKnownAt !== null}
          className="relative self-start"
        />
        <div className="relative min-w-0">
          <h2 className="truncate text-xl leading-tight font-black">{server.name}</h2>
          <p className="truncate text-sm text-mist-100">
            {server.game.name} · {planLabel}
          </p>
        </div>
      </article>
      <div className="mt-2 flex items-center gap-2 rounded-full bg-night-800 py-1 pr-1 pl-5">
        {server.address ? (
          <>
            <span className="selectable min-w-0 flex-1 truncate font-mono text-sm text-mist-100">
              {server.address}
            </span>
            <CopyButton
              value={server.address}
              serverName={server.name}
              className="text-mist-400 hover:bg-night-700 hover:text-white"
            />
          </>
        ) : (
          <span className="py-2 text-sm text-mist-400">
            {t('Adresse disponible une fois déployé', 'Address available once deployed')}
          </span>
        )}
      </div>
      <p className="mt-2 px-5 text-xs text-mist-400">{resourceLine(server, t, locale)}</p>
    </li>
  );
}

function EmptyState({ onShop }: { onShop: () => void }) {
  const { t } = useT();
  return (
    <section className="stage rise grid grid-cols-2 items-center gap-6 overflow-hidden rounded-[32px] p-10 text-night-950">
      <div>
        <h2 className="text-[clamp(2.5rem,4.6vw,4.25rem)] leading-[0.95] font-black">
          {t('Pas encore de serveur.', 'No server yet.')}
        </h2>
        <p className="mt-5 max-w-[24rem] text-[17px] leading-snug text-night-950/75">
          {t(
            'Choisis un jeu et une offre : ton serveur apparaîtra ici.',
            'Pick a game and a plan: your server will show up here.',
          )}
        </p>
        <button
          type="button"
          onClick={onShop}
          className="mt-8 inline-flex items-center gap-1 rounded-full bg-night-950 px-6 py-3.5 text-[15px] font-semibold text-white hover:bg-night-800"
        >
          {t('Voir les offres', 'See plans')} <Icons.Arrow className="size-4" />
        </button>
      </div>
      <div className="relative aspect-square">
        {EMPTY_TOYS.map((toy) => (
          <div
            key={toy.game}
            className="absolute"
            style={{ left: `${toy.left}%`, top: `${toy.top}%`, width: `${toy.width}%` }}
          >
            <ToyAnchor slug={toy.game} tone="dark" turn />
          </div>
        ))}
      </div>
    </section>
  );
}
