import { describe, expect, it } from 'vitest';
import type { CatalogGame, CatalogPlan } from '../api';
import { formatAmount, orderStatus } from './account/orders';
import { choosePlan, defaultPlan, formatPrice, lowestPrice, taglineFor } from './plans/pricing';
import { memoryGb, resourceLine } from './servers/resources';
import { serverStatus } from './servers/status';

const NBSP = '\u00a0';

describe('money', () => {
  it.each([
    [4.99, 'fr-FR', `4,99${NBSP}€`],
    [4.99, 'en-IE', '€4.99'],
    [12, 'fr-FR', `12,00${NBSP}€`],
    [12, 'en-IE', '€12.00'],
  ])('formatPrice(%s, %s)', (price, locale, text) => {
    expect(formatPrice(price, locale)).toBe(text);
  });

  it.each([
    [1499, 'eur', 'fr-FR', `14,99${NBSP}€`],
    [1499, 'eur', 'en-IE', '€14.99'],
    [1499, 'EuR', 'en-IE', '€14.99'],
    [1200, 'eur', 'fr-FR', `12,00${NBSP}€`],
    [0, 'eur', 'en-IE', '€0.00'],
    [2500, 'usd', 'en-IE', 'US$25.00'],
    // Not a currency code at all: the amount still shows, with the code as it came.
    [1499, 'e1', 'en-IE', '14.99 E1'],
  ])('formatAmount(%s, %s, %s)', (cents, currency, locale, text) => {
    expect(formatAmount(cents, currency, locale)).toBe(text);
  });
});

function plan(slug: string, priceEur: number, popular = false): CatalogPlan {
  return { slug, name: slug, ramGb: 2, vcpu: 1, diskGb: 10, slots: 8, priceEur, popular };
}

function game(plans: CatalogPlan[], taglineEn?: string): CatalogGame {
  return {
    slug: 'minecraft',
    name: 'Minecraft',
    tagline: 'Survie',
    ...(taglineEn === undefined ? {} : { taglineEn }),
    url: 'https://example.test/jeux/minecraft',
    plans,
  };
}

describe('plan choice', () => {
  it.each([
    ['the first popular plan', [plan('a', 5), plan('b', 9, true), plan('c', 20, true)], 'b'],
    ['the first plan when none is popular', [plan('a', 5), plan('b', 9)], 'a'],
    ['the only plan', [plan('solo', 9, true)], 'solo'],
  ])('defaultPlan picks %s', (_name, plans, slug) => {
    expect(defaultPlan(game(plans))?.slug).toBe(slug);
  });

  it.each([
    ['a known slug', 'c', 'c'],
    ['an unknown slug', 'nope', 'b'],
    ['no slug', null, 'b'],
  ])('choosePlan with %s', (_name, wanted, slug) => {
    const g = game([plan('a', 5), plan('b', 9, true), plan('c', 20)]);
    expect(choosePlan(g, wanted)?.slug).toBe(slug);
  });

  it('the "from" price is the lowest, popular or not', () => {
    expect(lowestPrice(game([plan('pro', 11.99, true), plan('starter', 4.99), plan('x', 22.99)]))).toBe(
      4.99,
    );
    expect(lowestPrice(game([]))).toBeNull();
  });

  it.each([
    ['fr', 'Survival', 'Survie'],
    ['en', 'Survival', 'Survival'],
    ['en', '', 'Survie'],
    ['en', undefined, 'Survie'],
  ] as const)('tagline in %s with English %j', (lang, taglineEn, text) => {
    expect(taglineFor(game([plan('a', 1)], taglineEn), lang)).toBe(text);
  });
});

describe('statuses', () => {
  it.each([
    ['PROVISIONING', 'fr', 'Déploiement…', 'warn'],
    ['SUSPENDED', 'fr', 'Suspendu', 'danger'],
    ['RUNNING', 'en', 'Online', 'ok'],
    ['TERMINATED', 'en', 'Cancelled', 'mist-500'],
    ['MIGRATING', 'fr', 'MIGRATING', 'mist-400'],
    ['constructor', 'en', 'constructor', 'mist-400'],
  ] as const)('server %s in %s', (status, lang, label, dot) => {
    expect(serverStatus(status, lang)).toEqual({ label, dot });
  });

  it.each([
    ['CANCELED', 'fr', 'Annulée', 'mist-500'],
    ['CANCELED', 'en', 'Cancelled', 'mist-500'],
    ['PAID', 'fr', 'Payée', 'ok'],
    ['PENDING', 'en', 'Pending', 'warn'],
    ['FAILED', 'fr', 'Échouée', 'danger'],
  ] as const)('order %s in %s', (status, lang, label, dot) => {
    expect(orderStatus(status, lang)).toEqual({ label, dot });
  });
});

describe('server resources', () => {
  it.each([
    [6144, '6'],
    [1536, '1.5'],
    [512, '0.5'],
  ])('%s MiB is %s GB', (ramMb, gb) => {
    expect(memoryGb(ramMb)).toBe(gb);
  });

  const fr = (f: string) => f;
  const en = (_f: string, e: string) => e;
  const plan6 = { ramMb: 6144, vcpu: 2, diskGb: 40 };

  it.each([
    [fr, 'fr-FR', '2027-01-14T12:00:00.000Z', '6 Go · 2 vCPU · 40 Go SSD · renouvellement le 14\u00a0janvier\u00a02027'],
    [en, 'en-IE', '2027-01-14T12:00:00.000Z', '6 GB · 2 vCPU · 40 GB SSD · renews on 14\u00a0January\u00a02027'],
    [fr, 'fr-FR', null, '6 Go · 2 vCPU · 40 Go SSD'],
  ])('resource line %#', (t, locale, expiresAt, text) => {
    expect(resourceLine({ plan: plan6, expiresAt }, t, locale)).toBe(text);
  });
});
