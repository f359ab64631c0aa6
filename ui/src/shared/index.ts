export { StatusDot } from './StatusDot';
export type { DotColour } from './StatusDot';
export { lookUpStatus } from './labels';
export type { StatusEntry } from './labels';
export { PageHeading } from './PageHeading';
export { useLatest } from './useLatest';
export { RetryButton } from './RetryButton';
export { useOpenedNote, OPENED_NOTE_MS } from './useOpenedNote';
export { useServiceRead } from './useServiceRead';
