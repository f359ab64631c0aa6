import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Order, Profile } from '../../api';
import { LangProvider } from '../../i18n';
import { deferred, installHostStandIn } from '../../testing/hostStandIn';
import type { ServiceAnswer } from '../../testing/hostStandIn';
import * as Command from '../../host/commands';

const service = installHostStandIn();
const { AccountScreen } = await import('./AccountScreen');

const NBSP = '\u00a0';

const ME: Profile = {
  id: 'usr_1',
  name: 'élodie Martin',
  username: 'elo',
  image: null,
  verified: true,
  memberSince: '2026-11-08T14:20:00.000Z',
};

function order(id: string, status: string, amountCents: number): Order {
  return {
    id,
    status: status as Order['status'],
    amountCents,
    currency: 'eur',
    createdAt: '2026-12-18T12:00:00.000Z',
    game: { slug: 'cs2', name: 'Counter-Strike 2' },
    plan: { name: 'Community' },
  };
}

const ORDERS = [order('o1', 'PENDING', 1499), order('o2', 'PAID', 1199), order('o3', 'CANCELED', 899)];

function ordersAnswer(answer: ServiceAnswer | Promise<ServiceAnswer>) {
  service.route = () => answer;
}

function ui(props: { me?: Profile; token?: string; onSignOut?: () => unknown } = {}) {
  return (
    <LangProvider>
      <AccountScreen me={props.me ?? ME} token={props.token ?? 'tok_1'} onSignOut={props.onSignOut ?? (() => {})} />
    </LangProvider>
  );
}

async function renderScreen(props: Parameters<typeof ui>[0] = {}, lang: 'fr' | 'en' = 'fr') {
  localStorage.setItem('velto.lang', lang);
  const view = render(ui(props));
  await act(async () => {});
  return view;
}

const rows = () => screen.queryAllByRole('listitem').map((row) => row.textContent);
const consoleError = vi.spyOn(console, 'error');

beforeEach(() => {
  service.clearRecords();
  service.onCommand = (command) => (command === Command.AppVersion ? '0.2.3' : null);
  ordersAnswer({ status: 200, body: ORDERS });
  consoleError.mockClear();
});

afterEach(() => {
  cleanup();
  localStorage.clear();
  expect(consoleError).not.toHaveBeenCalled();
});

describe('AccountScreen profile and facts', () => {
  it('shows the profile, member date and the version from the host', async () => {
    const { container } = await renderScreen();
    expect(screen.getByText('élodie Martin')).toBeTruthy();
    expect(screen.getByText('@elo')).toBeTruthy();
    expect(screen.getByText('Vérifié')).toBeTruthy();
    // No picture: the initial, upper-cased.
    expect(container.querySelector('section span[aria-hidden="true"]')?.textContent).toBe('É');
    expect(screen.getByText('8 novembre 2026')).toBeTruthy();
    expect(screen.getByText('0.2.3')).toBeTruthy();
    // The version, and the shortcut the desktop bound and the desktop's names (for the line on F3).
    expect(service.commands.map((call) => call.command).sort()).toEqual([Command.DesktopNames, Command.ShortcutTrigger, Command.AppVersion]);
  });

  it('a host that cannot tell its version leaves "dev"', async () => {
    service.onCommand = () => {
      throw new Error('Command plugin:app|version not allowed by ACL');
    };
    await renderScreen();
    expect(screen.getByText('dev')).toBeTruthy();
  });

  it('without a user name or picture, unverified', async () => {
    const { container } = await renderScreen({ me: { ...ME, username: '', verified: false } }, 'en');
    expect(container.textContent).not.toContain('@');
    expect(screen.getByText('Not verified')).toBeTruthy();
  });

  it('with a picture it shows the picture, and the initial once the picture fails', async () => {
    const { container } = await renderScreen({ me: { ...ME, image: 'https://cdn.example.test/a.png' } });
    const picture = container.querySelector('img')!;
    expect([picture.getAttribute('src'), picture.getAttribute('alt')]).toEqual([
      'https://cdn.example.test/a.png',
      '',
    ]);
    fireEvent.error(picture);
    expect(container.querySelector('img')).toBeNull();
    expect(container.querySelector('section span[aria-hidden="true"]')?.textContent).toBe('É');
  });
});

describe('AccountScreen billing', () => {
  it('lists the orders in the order given, with status, date and amount', async () => {
    await renderScreen();
    expect(rows()).toEqual([
      `Counter-Strike 2 · CommunityEn attente · 18\u00a0décembre\u00a02026${'14,99' + NBSP + '€'}`,
      `Counter-Strike 2 · CommunityPayée · 18\u00a0décembre\u00a02026${'11,99' + NBSP + '€'}`,
      `Counter-Strike 2 · CommunityAnnulée · 18\u00a0décembre\u00a02026${'8,99' + NBSP + '€'}`,
    ]);
    const dots = screen.getAllByRole('listitem').map((row) => row.querySelector('[data-dot]')?.getAttribute('data-dot'));
    expect(dots).toEqual(['warn', 'ok', 'mist-500']);
    expect(service.requests[0]!.headers).toContainEqual(['authorization', 'Bearer tok_1']);
  });

  it('switching the language here re-renders labels, dates and amounts at once', async () => {
    await renderScreen();
    fireEvent.click(screen.getByRole('button', { name: 'EN' }));
    expect(rows()[1]).toBe('Counter-Strike 2 · CommunityPaid · 18\u00a0December\u00a02026€11.99');
    expect(screen.getByRole('button', { name: 'Sign out' })).toBeTruthy();
    expect(screen.getByText('Billing')).toBeTruthy();
  });

  it.each([
    ['an empty list', { status: 200, body: [] }, 'Aucune commande. Tes factures apparaîtront ici.'],
    ['a failure', { status: 502 }, 'Impossible de charger tes commandes.'],
  ])('%s', async (_name, answer, text) => {
    ordersAnswer(answer);
    await renderScreen();
    expect(screen.getByText(text)).toBeTruthy();
    expect(rows()).toEqual([]);
    // The rest stays usable.
    expect(screen.getByRole('button', { name: 'Se déconnecter' })).toBeTruthy();
  });

  it('a failed billing history offers Retry, which loads it at once', async () => {
    ordersAnswer({ status: 502 });
    await renderScreen({}, 'en');
    expect(screen.getByText("Couldn't load your orders.")).toBeTruthy();
    ordersAnswer({ status: 200, body: ORDERS });
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await act(async () => {});
    expect(service.requestsTo('/orders')).toHaveLength(2);
    expect(rows()).toHaveLength(ORDERS.length);
    expect(screen.queryByText("Couldn't load your orders.")).toBeNull();
  });

  it('shows a placeholder while the orders load', async () => {
    ordersAnswer(new Promise(() => {}));
    await renderScreen();
    expect(screen.getByTestId('orders-placeholder')).toBeTruthy();
  });

  it('a 401 signs out at once', async () => {
    ordersAnswer({ status: 401 });
    const onSignOut = vi.fn();
    await renderScreen({ onSignOut });
    expect(onSignOut).toHaveBeenCalledTimes(1);
  });

  it('an answer for an older token is dropped', async () => {
    const older = deferred<ServiceAnswer>();
    const answers = [older.promise, Promise.resolve({ status: 200, body: [order('new', 'PAID', 500)] })];
    service.route = () => answers.shift()!;
    const onSignOut = () => {};
    const { rerender } = await renderScreen({ token: 'tok_old', onSignOut });
    rerender(ui({ token: 'tok_new', onSignOut }));
    await act(async () => {});
    older.resolve({ status: 200, body: ORDERS });
    await act(async () => {});
    expect(rows()).toHaveLength(1);
    expect(service.requests.map((request) => request.headers)).toEqual([
      [['authorization', 'Bearer tok_old']],
      [['authorization', 'Bearer tok_new']],
    ]);
  });

  it('the sign-out button runs the sign-out action', async () => {
    const onSignOut = vi.fn(async () => {
      throw new Error('keyring locked');
    });
    await renderScreen({ onSignOut });
    fireEvent.click(screen.getByRole('button', { name: 'Se déconnecter' }));
    await act(async () => {});
    expect(onSignOut).toHaveBeenCalledTimes(1);
  });
});
