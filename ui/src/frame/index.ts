export { Icons } from './Icons';
export type { IconName } from './Icons';
export { TitleBar } from './TitleBar';
export { useF3Key } from './useF3Key';
export { NavigationColumn } from './NavigationColumn';
