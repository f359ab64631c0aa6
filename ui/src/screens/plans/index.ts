export { PlansScreen } from './PlansScreen';
export { defaultPlan, choosePlan, formatPrice, lowestPrice, taglineFor } from './pricing';
