export { Icons } from './Icons';
export type { IconName, IconProps } from './Icons';
export { Logo } from './Logo';
export type { LogoProps } from './Logo';
export { TitleBar } from './TitleBar';
export type { TitleBarProps } from './TitleBar';
export { NAV_ITEMS, isTabKey } from './nav';
export type { NavItem, TabKey } from './nav';
export { useF3Key } from './useF3Key';
