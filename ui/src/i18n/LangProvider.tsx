import { createContext, useCallback, useContext, useLayoutEffect, useMemo, useState } from 'react';
import type { ReactNode } from 'react';
import { browserInitialLang, localeOf, storeLang } from './language';
import type { Lang } from './language';

export interface LangContextValue {
  lang: Lang;
  setLang: (lang: Lang) => void;
  locale: string;
  // Every visible text is written as a pair at its point of use: French first, then English.
  t: (fr: string, en: string) => string;
}

const LangContext = createContext<LangContextValue | null>(null);

export function LangProvider({ children }: { children: ReactNode }) {
  const [lang, setLangState] = useState<Lang>(browserInitialLang);

  const setLang = useCallback((next: Lang) => {
    storeLang(next);
    document.documentElement.lang = next;
    setLangState(next);
  }, []);

  // The document is served as French; keep its lang attribute true to what is shown.
  useLayoutEffect(() => {
    document.documentElement.lang = lang;
  }, [lang]);

  const value = useMemo<LangContextValue>(
    () => ({
      lang,
      setLang,
      locale: localeOf(lang),
      t: (fr, en) => (lang === 'fr' ? fr : en),
    }),
    [lang, setLang],
  );

  return <LangContext.Provider value={value}>{children}</LangContext.Provider>;
}

export function useT(): LangContextValue {
  const value = useContext(LangContext);
  if (!value) throw new Error('useT outside LangProvider');
  return value;
}
