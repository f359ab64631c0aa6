export { PlansScreen } from './PlansScreen';
export { GamePlansPage } from './GamePlansPage';
export type { GamePlansPageProps } from './GamePlansPage';
export { PlanCard } from './PlanCard';
export type { PlanCardProps } from './PlanCard';
export { planSpecRows } from './specRows';
export type { PlanSpecRow } from './specRows';
export { defaultPlan, choosePlan, formatPrice, lowestPrice, taglineFor } from './pricing';
