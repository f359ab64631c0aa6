export type Lang = 'fr' | 'en';

const LANG_STORAGE_KEY = 'velto.lang';

export function localeOf(lang: Lang): string {
  return lang === 'fr' ? 'fr-FR' : 'en-IE';
}

/**
 * The language shown at start: a stored choice, else the first French or English entry of the
 * browser's preferred languages, else English. Self-contained (it names nothing outside its
 * body), so that a document can carry its source as an inline script and choose the same
 * language before the interface's module has loaded.
 */
export function pickLanguage(
  storage: Pick<Storage, 'getItem'> | undefined,
  preferred: readonly string[] | undefined,
  single: string | undefined,
): Lang {
  const known = (value: unknown): value is Lang => value === 'fr' || value === 'en';
  try {
    const stored = storage?.getItem('velto.lang');
    if (known(stored)) return stored;
  } catch {
    // Storage can be unavailable (privacy settings); the browser languages decide then.
  }
  const candidates = preferred && preferred.length > 0 ? preferred : single ? [single] : [];
  for (const tag of candidates) {
    const primary = tag.toLowerCase().split('-')[0];
    if (known(primary)) return primary;
  }
  return 'en';
}

export function browserInitialLang(): Lang {
  const storage = typeof localStorage === 'undefined' ? undefined : localStorage;
  const nav = typeof navigator === 'undefined' ? undefined : navigator;
  return pickLanguage(storage, nav?.languages, nav?.language);
}

export function storeLang(lang: Lang): void {
  try {
    localStorage.setItem(LANG_STORAGE_KEY, lang);
  } catch {
    // The choice then lasts for this page only.
  }
}
