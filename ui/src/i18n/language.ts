export type Lang = 'fr' | 'en';

const LANG_STORAGE_KEY = 'velto.lang';

export function localeOf(lang: Lang): string {
  return lang === 'fr' ? 'fr-FR' : 'en-IE';
}

function isLang(value: unknown): value is Lang {
  return value === 'fr' || value === 'en';
}

function readStoredLang(storage: Storage | undefined): Lang | null {
  try {
    const stored = storage?.getItem(LANG_STORAGE_KEY);
    return isLang(stored) ? stored : null;
  } catch {
    // Storage can be unavailable (privacy settings); the browser languages decide then.
    return null;
  }
}

// The language shown at start: a stored choice, else the first French or English entry of the
// browser's preferred languages, else English.
export function initialLang(
  storage: Storage | undefined,
  preferred: readonly string[] | undefined,
  single: string | undefined,
): Lang {
  const stored = readStoredLang(storage);
  if (stored) return stored;
  const candidates = preferred && preferred.length > 0 ? preferred : single ? [single] : [];
  for (const tag of candidates) {
    const primary = tag.toLowerCase().split('-')[0];
    if (isLang(primary)) return primary;
  }
  return 'en';
}

export function browserInitialLang(): Lang {
  const storage = typeof localStorage === 'undefined' ? undefined : localStorage;
  const nav = typeof navigator === 'undefined' ? undefined : navigator;
  return initialLang(storage, nav?.languages, nav?.language);
}

export function storeLang(lang: Lang): void {
  try {
    localStorage.setItem(LANG_STORAGE_KEY, lang);
  } catch {
    // The choice then lasts for this page only.
  }
}
