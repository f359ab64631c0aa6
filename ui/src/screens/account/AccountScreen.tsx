import { useCallback } from 'react';
import type { ReactNode } from 'react';
import { getOrders } from '../../api';
import type { Order, Profile } from '../../api';
import { Icons } from '../../frame';
import { formatDate, LanguageSwitch, useT } from '../../i18n';
import { getAppVersion, UpdateStatus } from '../../update';
import { endsSession, signOutQuietly } from '../../session';
import { PageHeading, RetryButton, StatusDot, useServiceRead } from '../../shared';
import { Avatar } from './Avatar';
import { SessionSettings } from './SessionSettings';
import { ShortcutHint } from './ShortcutHint';
import { formatAmount, orderStatus } from './orders';

export interface AccountScreenProps {
  me: Profile;
  token: string;
  onSignOut: () => unknown;
}

/** The version reported by the host; the preview, and a host that cannot say, show "dev". */
function useAppVersion(): string {
  const { data: answer } = useServiceRead(getAppVersion);
  return typeof answer === 'string' && answer !== '' ? answer : 'dev';
}

type OrdersState = { kind: 'loading' } | { kind: 'failed' } | { kind: 'loaded'; orders: Order[] };

/** The billing history and a way to load it again; only the answer to the latest request counts. */
function useOrders(token: string, onSignOut: () => unknown): [OrdersState, () => void] {
  const loadOrders = useCallback(() => getOrders(token), [token]);
  const { data: orders, failed, reload } = useServiceRead(loadOrders, {
    onError: (error) => endsSession(error, onSignOut),
  });
  const state: OrdersState = failed ? { kind: 'failed' } : orders === null ? { kind: 'loading' } : { kind: 'loaded', orders };
  return [state, reload];
}

/** The signed-in profile, app facts, billing history and the way out. */
export function AccountScreen({ me, token, onSignOut }: AccountScreenProps) {
  const { t, locale } = useT();
  const version = useAppVersion();
  const [orders, retryOrders] = useOrders(token, onSignOut);

  return (
    <div className="p-8">
      <PageHeading>{t('Compte', 'Account')}</PageHeading>

      <section className="peri-card rise mt-8 flex items-center gap-5 rounded-[30px] p-6">
        <Avatar name={me.name} image={me.image} size={72} onPeri />
        <div className="min-w-0 flex-1">
          <p className="truncate text-[30px] leading-tight font-black">{me.name}</p>
          {me.username ? <p className="truncate text-mist-100">@{me.username}</p> : null}
        </div>
        <span className="inline-flex shrink-0 items-center gap-1 rounded-full bg-night-950/35 px-3 py-1.5 text-xs font-semibold">
          {me.verified ? (
            <>
              <Icons.Check className="size-3.5" /> {t('Vérifié', 'Verified')}
            </>
          ) : (
            <span className="text-mist-100">{t('Non vérifié', 'Not verified')}</span>
          )}
        </span>
      </section>

      <dl className="rise mt-5 grid grid-cols-3 gap-3" style={{ animationDelay: '60ms' }}>
        <Fact term={t('Membre depuis', 'Member since')}>
          <span className="text-lg font-semibold">{formatDate(me.memberSince, locale)}</span>
        </Fact>
        <Fact term={t("Version de l'app", 'App version')}>
          <UpdateStatus version={version} />
        </Fact>
        <Fact term={t('Langue', 'Language')}>
          <LanguageSwitch tone="light" />
        </Fact>
      </dl>

      <SessionSettings />
      <ShortcutHint />

      <section className="rise mt-8" style={{ animationDelay: '120ms' }}>
        <h2 className="text-xl font-black">{t('Facturation', 'Billing')}</h2>
        <Billing state={orders} onRetry={retryOrders} />
      </section>

      <button
        type="button"
        onClick={() => signOutQuietly(onSignOut)}
        className="mt-8 rounded-full px-6 py-3 text-sm font-semibold text-mist-300 ring-1 ring-night-700 ring-inset hover:bg-night-800 hover:text-white"
      >
        {t('Se déconnecter', 'Sign out')}
      </button>
    </div>
  );
}

function Fact({ term, children }: { term: string; children: ReactNode }) {
  return (
    <div className="min-w-0 rounded-[24px] bg-night-800 p-5">
      <dt className="text-xs text-mist-400">{term}</dt>
      <dd className="mt-1">{children}</dd>
    </div>
  );
}

function Billing({ state, onRetry }: { state: OrdersState; onRetry: () => void }) {
  const { t, lang, locale } = useT();
  if (state.kind === 'failed') {
    return (
      <p className="mt-2 flex items-center gap-3 text-sm text-mist-300">
        {t('Impossible de charger tes commandes.', "Couldn't load your orders.")}
        <RetryButton onRetry={onRetry} />
      </p>
    );
  }
  if (state.kind === 'loading') {
    return <div data-testid="orders-placeholder" className="mt-3 h-24 animate-pulse rounded-[24px] bg-night-800" />;
  }
  if (state.orders.length === 0) {
    return (
      <p className="mt-3 rounded-[24px] bg-night-800 px-5 py-4 text-sm text-mist-400">
        {t('Aucune commande. Tes factures apparaîtront ici.', 'No orders yet. Your invoices will show up here.')}
      </p>
    );
  }
  return (
    <ul className="mt-3 overflow-hidden rounded-[24px] bg-night-800">
      {state.orders.map((order) => {
        const status = orderStatus(order.status, lang);
        return (
          <li
            key={order.id}
            className="flex items-center gap-3 border-t border-white/5 px-5 py-3.5 first:border-t-0"
          >
            <div className="min-w-0 flex-1">
              <p className="truncate text-sm font-semibold">
                {order.game.name} · {order.plan.name}
              </p>
              <p className="flex items-center gap-1.5 text-xs text-mist-400">
                <StatusDot colour={status.dot} size={6} />
                <span>
                  {status.label} · {formatDate(order.createdAt, locale)}
                </span>
              </p>
            </div>
            <span className="shrink-0 text-sm font-semibold tabular-nums">
              {formatAmount(order.amountCents, order.currency, locale)}
            </span>
          </li>
        );
      })}
    </ul>
  );
}
