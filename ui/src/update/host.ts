import { channel, invoke } from '../host';
import type { DownloadEvent, PendingUpdate } from './state';

// The host's updater, process and app services, as the update flow and the account screen
// use them. Host mode only.

/** What the updater service's `check` answers for a newer release. */
interface UpdateRecord {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
}

function pendingUpdate(record: UpdateRecord): PendingUpdate {
  return {
    version: record.version,
    async downloadAndInstall(onEvent: (event: DownloadEvent) => void) {
      const onEventChannel = channel((message) => onEvent(message as DownloadEvent));
      await invoke('plugin:updater|download_and_install', { rid: record.rid, onEvent: onEventChannel });
    },
    async release() {
      await invoke('plugin:resources|close', { rid: record.rid }).catch(() => {});
    },
  };
}

/** A newer release, or null when the running version is the latest. */
export async function checkForRelease(): Promise<PendingUpdate | null> {
  const record = await invoke<UpdateRecord | null>('plugin:updater|check');
  return record ? pendingUpdate(record) : null;
}

/** Starts the program again; the page ends with it. */
export async function restartApp(): Promise<void> {
  await invoke('plugin:process|restart');
}

/** The running program's version, as configured in the host. */
export async function getAppVersion(): Promise<string> {
  return invoke<string>('plugin:app|version');
}
