export { AccountScreen } from './AccountScreen';
export type { AccountScreenProps } from './AccountScreen';
export { Avatar, initialOf } from './Avatar';
export type { AvatarProps } from './Avatar';
export { ORDER_STATUS, orderStatus, formatAmount } from './orders';
