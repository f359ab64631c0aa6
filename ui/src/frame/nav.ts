import type { IconName } from './Icons';

export type TabKey = 'servers' | 'offers' | 'account';

export interface NavItem {
  key: TabKey;
  fr: string;
  en: string;
  icon: IconName;
}

export const NAV_ITEMS: readonly NavItem[] = [
  { key: 'servers', fr: 'Mes serveurs', en: 'My servers', icon: 'Server' },
  { key: 'offers', fr: 'Offres', en: 'Plans', icon: 'Gamepad' },
  { key: 'account', fr: 'Compte', en: 'Account', icon: 'User' },
];
