export { AccountScreen } from './AccountScreen';
export { orderStatus, formatAmount } from './orders';
