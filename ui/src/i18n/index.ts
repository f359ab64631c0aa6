export { LangProvider, useT } from './LangProvider';
export type { LangContextValue } from './LangProvider';
export { LanguageSwitch } from './LanguageSwitch';
export type { LanguageSwitchProps } from './LanguageSwitch';
export { formatDate } from './formatDate';
export { initialLang, localeOf, LANG_STORAGE_KEY } from './language';
export type { Lang } from './language';
