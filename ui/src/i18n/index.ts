export { LangProvider, useT } from './LangProvider';
export { LanguageSwitch } from './LanguageSwitch';
export { formatDate } from './formatDate';
export type { Lang } from './language';
