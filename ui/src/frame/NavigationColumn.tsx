import type { ReactNode } from 'react';
import type { Profile } from '../api/records';
import { LanguageSwitch } from '../i18n/LanguageSwitch';
import { useT } from '../i18n/LangProvider';
import { AccountChip } from './AccountChip';
import { Icons } from './Icons';
import { NAV_ITEMS } from './nav';
import type { TabKey } from './nav';

export interface NavigationColumnProps {
  tab: string;
  onTab: (tab: TabKey) => void;
  profile: Profile;
  // Held at the foot of the column, above the language switch (the update banner).
  footer?: ReactNode;
}

export function NavigationColumn({ tab, onTab, profile, footer }: NavigationColumnProps) {
  const { t } = useT();
  return (
    <nav
      aria-label="Navigation"
      className="flex w-60 shrink-0 flex-col gap-1.5 rounded-[28px] bg-night-850 p-4"
    >
      {NAV_ITEMS.map((item) => {
        const Icon = Icons[item.icon];
        const current = item.key === tab;
        return (
          <button
            key={item.key}
            type="button"
            aria-current={current ? 'page' : undefined}
            onClick={() => onTab(item.key)}
            className={`flex w-full items-center gap-3 rounded-full px-4 py-3 text-left text-sm font-semibold transition-colors ${
              current ? 'bg-peri-600 text-white' : 'text-mist-300 hover:bg-night-800 hover:text-mist-100'
            }`}
          >
            <Icon className={`size-5 shrink-0 ${current ? '' : 'text-peri-400'}`} />{' '}
            {t(item.fr, item.en)}
          </button>
        );
      })}
      <div className="flex flex-1 flex-col justify-end">{footer}</div>
      {/* The account screen has its own switch: this one keeps its place but leaves the page. */}
      <LanguageSwitch tone="light" className={`mt-3 ml-1 self-start ${tab === 'account' ? 'invisible' : ''}`} />
      <AccountChip profile={profile} onOpen={() => onTab('account')} />
    </nav>
  );
}
