export { ServersScreen, SERVERS_REFRESH_MS } from './ServersScreen';
export { serverStatus } from './status';
export { memoryGb, resourceLine } from './resources';
