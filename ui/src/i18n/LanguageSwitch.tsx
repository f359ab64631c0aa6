import { useT } from './LangProvider';
import type { Lang } from './language';

const CODES: readonly Lang[] = ['fr', 'en'];

export interface LanguageSwitchProps {
  // `light` sits on dark surfaces, `dark` on the periwinkle stage.
  tone?: 'light' | 'dark';
  className?: string;
}

export function LanguageSwitch({ tone = 'light', className = '' }: LanguageSwitchProps) {
  const { lang, setLang, t } = useT();
  const current = tone === 'light' ? 'bg-white/10 text-white' : 'bg-night-950 text-white';
  const other =
    tone === 'light'
      ? 'text-mist-400 hover:text-white'
      : 'text-night-800 hover:text-night-950';
  return (
    <div
      role="group"
      aria-label={t('Langue', 'Language')}
      className={`inline-flex items-center gap-[2px] rounded-full p-[2px] text-xs font-semibold ${className}`}
    >
      {CODES.map((code) => (
        <button
          key={code}
          type="button"
          lang={code}
          aria-pressed={code === lang}
          onClick={() => setLang(code)}
          className={`rounded-full px-[10px] py-1 transition-colors ${code === lang ? current : other}`}
        >
          {code.toUpperCase()}
        </button>
      ))}
    </div>
  );
}
