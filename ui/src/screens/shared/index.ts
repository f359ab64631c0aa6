export { StatusDot } from './StatusDot';
export type { DotColour, StatusDotProps } from './StatusDot';
export { lookUpStatus } from './labels';
export type { StatusEntry } from './labels';
export { PageHeading } from './PageHeading';
export { useLatest, signOutQuietly } from './useLatest';
export { RetryButton } from './RetryButton';
export { useOpenedNote, OPENED_NOTE_MS } from './useOpenedNote';
