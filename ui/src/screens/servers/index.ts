export { ServersScreen, SERVERS_REFRESH_MS } from './ServersScreen';
export type { ServersScreenProps } from './ServersScreen';
export { StatusPill } from './StatusPill';
export type { StatusPillProps } from './StatusPill';
export { CopyButton, COPY_FEEDBACK_MS } from './CopyButton';
export type { CopyButtonProps } from './CopyButton';
export { SERVER_STATUS, EMPTY_TOYS, serverStatus } from './status';
export { memoryGb, resourceLine } from './resources';
