import {
  PREVIEW_CATALOG,
  PREVIEW_ORDERS,
  PREVIEW_PROFILE,
  PREVIEW_PROVISION_MS,
  PREVIEW_SERVERS,
  PREVIEW_SERVERS_PROVISIONED,
  PREVIEW_TOKEN_KEY,
  previewDeviceLogin,
  previewPoll,
  sample,
} from './sampleData';
import { mockSetting } from './mockSetting';
import { ServiceUnreachableError } from '../api/errors';
import type { DownloadEvent, PendingUpdate, VeltoService } from '../host/service';

// The page's service in an ordinary browser: the sample data answers, the token lives in local
// storage, and nothing leaves the page. The `mock` query of the address picks a variant:
// `empty` (no servers nor orders), `wait` (a sign-in that never completes), `update` (a newer
// release that pretends to install).

/** The release the preview pretends to find with `mock=update`. */
const PREVIEW_RELEASE_VERSION = '0.3.0';
/** Pace of the pretend installation. */
export const PREVIEW_STEP_MS = 300;
const PREVIEW_CHUNKS = [0, 20, 20, 20, 20, 20];

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function previewRelease(): PendingUpdate {
  return {
    version: PREVIEW_RELEASE_VERSION,
    installable: true,
    async downloadAndInstall(onEvent: (event: DownloadEvent) => void) {
      onEvent({ event: 'Started', data: { contentLength: 100 } });
      for (const chunkLength of PREVIEW_CHUNKS) {
        await wait(PREVIEW_STEP_MS);
        onEvent({ event: 'Progress', data: { chunkLength } });
      }
      onEvent({ event: 'Finished' });
    },
    async release() {},
  };
}

export function createPreviewService(): VeltoService {
  const emptied = () => mockSetting() === 'empty';
  // Like the dev service's, the server being set up comes up a while after the first listing.
  let firstListedAt: number | null = null;
  const servers = () => {
    firstListedAt ??= Date.now();
    return Date.now() - firstListedAt >= PREVIEW_PROVISION_MS ? PREVIEW_SERVERS_PROVISIONED : PREVIEW_SERVERS;
  };
  return {
    getMe: async () => sample(PREVIEW_PROFILE),
    async getServers() {
      // `mock=offline`: the service goes away once it has listed the servers a first time.
      if (mockSetting() === 'offline' && firstListedAt !== null) throw new ServiceUnreachableError('offline preview');
      return emptied() ? [] : sample(servers());
    },
    getOrders: async () => (emptied() ? [] : sample(PREVIEW_ORDERS)),
    getCatalog: async () => sample(PREVIEW_CATALOG),
    startDeviceLogin: async () => previewDeviceLogin(),
    pollDeviceToken: async () => previewPoll(),
    endServiceSession: async () => {},

    async readStoredToken() {
      const stored = localStorage.getItem(PREVIEW_TOKEN_KEY);
      return stored !== null && stored !== '' ? stored : null;
    },
    async storeToken(token) {
      localStorage.setItem(PREVIEW_TOKEN_KEY, token);
    },
    async clearStoredToken() {
      localStorage.removeItem(PREVIEW_TOKEN_KEY);
    },

    // A browser tab has no window of its own to toggle, minimise or close.
    toggleWindow: async () => {},
    toggleShortcut: async () => null,
    desktopNames: async () => [],
    minimizeWindow: () => {},
    closeWindow: () => {},
    // A browser keeps its tab as it is.
    restWindow: () => Promise.reject(new Error('a browser tab does not rest')),
    pageReady: () => {},
    async openUrl(url) {
      window.open(url, '_blank', 'noopener');
    },

    checkForRelease: async () => (mockSetting() === 'update' ? previewRelease() : null),
    // The pretend installation ends at 100 %; the page stays as it is.
    restartApp: async () => {},
    getAppVersion: async () => 'dev',
    // The page in a browser belongs to no package.
    getPackageKind: async () => 'unknown',

    // The browser's notifications, once the user has allowed them; else none.
    async notify({ tag, title, body }, onActivated) {
      if (typeof Notification === 'undefined' || Notification.permission !== 'granted') return;
      const shown = new Notification(title, { body, tag });
      shown.onclick = () => {
        window.focus();
        onActivated();
      };
    },
    async allowNotifications() {
      if (typeof Notification !== 'undefined' && Notification.permission === 'default') {
        await Notification.requestPermission();
      }
    },
    // A browser tab has no session to start with.
    setAutostart: async () => {},
    // A browser tab closes as tabs do; the preview plays a desktop whose panel shows the icon.
    setBackground: async () => ({ panel: true }),
    quitApp: async () => {},
  };
}
