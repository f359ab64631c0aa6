import { useServiceReachable } from '../api/reachability';
import type { Profile } from '../api/records';
import { useT } from '../i18n/LangProvider';

export interface AccountChipProps {
  profile: Profile;
  onOpen: () => void;
}

// The signed-in user at the foot of the navigation; opens the account tab.
export function AccountChip({ profile, onOpen }: AccountChipProps) {
  const { t } = useT();
  const reachable = useServiceReachable();
  // The first character, whole even outside the Basic Multilingual Plane.
  const initial = (Array.from(profile.name)[0] ?? '').toUpperCase();
  return (
    <button
      type="button"
      onClick={onOpen}
      className="mt-3 flex w-full items-center gap-3 rounded-[20px] p-2 text-left transition-colors hover:bg-night-800"
    >
      {profile.image ? (
        <img src={profile.image} alt="" className="size-9 shrink-0 rounded-full object-cover" />
      ) : (
        <span
          aria-hidden="true"
          className="flex size-9 shrink-0 items-center justify-center rounded-full bg-peri-600 text-sm font-semibold text-white"
        >
          {initial}
        </span>
      )}
      <span className="min-w-0">
        <span className="block truncate text-sm font-semibold">{profile.name}</span>
        <span className="flex items-center gap-1.5 text-xs text-mist-400">
          <span
            aria-hidden="true"
            data-dot={reachable ? 'ok' : 'warn'}
            className={`size-1.5 rounded-full ${reachable ? 'bg-ok' : 'bg-warn'}`}
          />
          {reachable ? t('Connecté', 'Signed in') : t('Hors ligne', 'Offline')}
        </span>
      </span>
    </button>
  );
}
