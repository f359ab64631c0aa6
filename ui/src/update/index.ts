export { checkForUpdate, installUpdate } from './pageUpdate';
export { updateStore } from './state';
export type { UpdateState, UpdateStep, PendingUpdate, DownloadEvent } from './state';
export { UPDATE_CHECK_INTERVAL_MS } from './flow';
export { PREVIEW_RELEASE_VERSION } from '../host/previewRelease';
export { checkForRelease, restartApp, getAppVersion } from './host';
export { useUpdateState, useUpdateCheck } from './hooks';
export { UpdateBanner } from './UpdateBanner';
export { UpdateStatus } from './UpdateStatus';
