import type { Lang } from '../../i18n';
import type { CatalogGame, CatalogPlan } from '../../api';

/** A monthly price in euros in the locale's currency form: "4,99 €" or "€4.99". */
export function formatPrice(priceEur: number, locale: string): string {
  return new Intl.NumberFormat(locale, { style: 'currency', currency: 'EUR' }).format(priceEur);
}

/** The game's cheapest plan price, which the list shows as its "from" price. */
export function lowestPrice(game: CatalogGame): number | null {
  if (game.plans.length === 0) return null;
  return Math.min(...game.plans.map((plan) => plan.priceEur));
}

/** The first popular plan, or else the first plan. */
export function defaultPlan(game: CatalogGame): CatalogPlan | undefined {
  return game.plans.find((plan) => plan.popular) ?? game.plans[0];
}

/** The plan named by `slug` when the game has it, otherwise the game's default. */
export function choosePlan(game: CatalogGame, slug: string | null): CatalogPlan | undefined {
  return game.plans.find((plan) => plan.slug === slug) ?? defaultPlan(game);
}

/** The English tagline when there is one, else the French one. */
export function taglineFor(game: CatalogGame, lang: Lang): string {
  return lang === 'en' && game.taglineEn ? game.taglineEn : game.tagline;
}
