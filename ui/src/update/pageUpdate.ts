import { downloadPageUrl } from '../api/site';
import { service } from '../host/activeService';
import { createUpdateFlow } from './flow';
import { updateStore } from './state';

/** The page's update flow, acting on the page's one update state. */
export const { checkForUpdate, installUpdate } = createUpdateFlow({
  store: updateStore,
  host: {
    checkForRelease: () => service.checkForRelease(),
    restartApp: () => service.restartApp(),
    openDownloadPage: async () => {
      const kind = await service.getPackageKind().catch(() => 'unknown');
      await service.openUrl(downloadPageUrl(kind));
    },
  },
});
