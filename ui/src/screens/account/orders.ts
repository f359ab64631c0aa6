import type { Lang } from '../../i18n';
import { lookUpStatus } from '../../shared';
import type { StatusEntry } from '../../shared';
import type { OrderStatus } from '../../api';

/** Labels and dot colours of an order's `status`. */
const ORDER_STATUS = {
  PENDING: { fr: 'En attente', en: 'Pending', dot: 'warn' },
  PAID: { fr: 'Payée', en: 'Paid', dot: 'ok' },
  FAILED: { fr: 'Échouée', en: 'Failed', dot: 'danger' },
  REFUNDED: { fr: 'Remboursée', en: 'Refunded', dot: 'mist-400' },
  CANCELED: { fr: 'Annulée', en: 'Cancelled', dot: 'mist-500' },
} as const satisfies Readonly<Record<OrderStatus, StatusEntry>>;

export function orderStatus(status: string, lang: Lang) {
  return lookUpStatus(ORDER_STATUS, status, lang);
}

/** An amount in minor units as the locale writes money: 1499 "eur" gives "14,99 €" in French. */
export function formatAmount(amountCents: number, currency: string, locale: string): string {
  const code = currency.toUpperCase();
  const amount = amountCents / 100;
  try {
    return new Intl.NumberFormat(locale, { style: 'currency', currency: code }).format(amount);
  } catch {
    // A malformed currency code must not take the whole billing list down with it.
    const number = new Intl.NumberFormat(locale, { minimumFractionDigits: 2 }).format(amount);
    return `${number} ${code}`;
  }
}
