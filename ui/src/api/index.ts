export type {
  CatalogGame,
  CatalogPlan,
  DeviceLogin,
  GameServer,
  Order,
  OrderStatus,
  PollResult,
  Profile,
  ServerStatus,
} from './records';
export { KeyringError, SessionInvalidError } from './errors';
export type { KeyringProblem } from './errors';
export { SERVICE_SITE, SERVICE_HOST_NAME, checkoutUrl } from './site';
export {
  getMe,
  getServers,
  getOrders,
  getCatalog,
  startDeviceLogin,
  pollDeviceToken,
  logout,
  readStoredToken,
  storeToken,
  clearStoredToken,
  toggleWindow,
  openUrl,
  notifyStatus,
  allowNotifications,
  setAutostart,
  setBackground,
  quitApp,
} from './operations';
export { observeServerLoads, latestServerLoad } from './serverLoads';
export type { ServerLoad } from './serverLoads';
export { ServiceUnreachableError } from './errors';
export { READ_DEADLINE_MS, SIGN_IN_DEADLINE_MS, tokenWasRefused } from './client';
export { useServiceReachable, serviceReachable } from './reachability';
