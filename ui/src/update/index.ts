export { checkForUpdate, installUpdate } from './pageUpdate';
export { updateStore } from './state';
export type { UpdateState, PendingUpdate, DownloadEvent } from './state';
export { checkForRelease, restartApp, getAppVersion } from './host';
export { useUpdateCheck } from './hooks';
export { UpdateBanner } from './UpdateBanner';
export { UpdateStatus } from './UpdateStatus';
