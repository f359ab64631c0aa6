import { callService, discardBody, readAuthorised, readJson, SIGN_IN_DEADLINE_MS } from '../api/client';
import { KeyringError } from '../api/errors';
import type { KeyringProblem } from '../api/errors';
import type { CatalogGame, DeviceLogin, GameServer, Order, PollResult, Profile } from '../api/records';
import type { DownloadEvent, PendingUpdate, VeltoService } from './service';
import { channel, invoke } from './bridge';
import * as Command from './commands';
import type { CommandName } from './commands';

// The page's service inside the Velto host: the desktop API through the host's http service,
// the token store, window, opener, updater, process and app services through the bridge.

/** What the updater service's `check` answers for a newer release. */
interface UpdateRecord {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  /** False when this program has no package kind or no installer for it; absent means true. */
  installable?: boolean;
}

function pendingUpdate(record: UpdateRecord): PendingUpdate {
  return {
    version: record.version,
    installable: record.installable !== false,
    async downloadAndInstall(onEvent: (event: DownloadEvent) => void) {
      const onEventChannel = channel((message) => onEvent(message as DownloadEvent));
      await invoke(Command.UpdaterDownloadAndInstall, { rid: record.rid, onEvent: onEventChannel });
    },
    async release() {
      await invoke(Command.ResourceClose, { rid: record.rid }).catch(() => {});
    },
  };
}

function pollDeviceToken(deviceCode: string): Promise<PollResult> {
  const request = { method: 'POST', path: '/token', json: { device_code: deviceCode }, deadlineMs: SIGN_IN_DEADLINE_MS } as const;
  return callService(request, async (response): Promise<PollResult> => {
    if (response.status === 428 || response.status === 410) {
      discardBody(response);
      return { kind: response.status === 428 ? 'pending' : 'expired' };
    }
    const body = await readJson<{ access_token?: unknown }>(response);
    if (typeof body?.access_token !== 'string' || body.access_token === '') {
      throw new Error('token answer without access_token');
    }
    return { kind: 'ok', token: body.access_token };
  });
}

// Failures of these window operations are not the user's concern and are dropped.
function windowOperation(operation: typeof Command.WindowMinimize | typeof Command.WindowClose | typeof Command.WindowAwake): void {
  invoke(operation).catch(() => {});
}

// The host's token store names the keyring's state in the first words of a failure.
const KEYRING_FAILURES: [prefix: string, problem: KeyringProblem][] = [
  ['no keyring: ', 'absent'],
  ['keyring locked: ', 'locked'],
  ['keyring failed: ', 'failed'],
];

function asKeyringError(error: unknown): unknown {
  const message = error instanceof Error ? error.message : '';
  const known = KEYRING_FAILURES.find(([prefix]) => message.startsWith(prefix));
  return known ? new KeyringError(known[1], message) : error;
}

// A keyring answers in milliseconds unless it waits for the user. Some hold the call itself
// while they ask (KeePassXC's "Unlock Database" and "Access Request" dialogs) instead of
// opening a prompt that the host can report: a call that takes longer than this waits too.
const KEYRING_ANSWER_MS = 1500;

// A token command; `onPrompt` hears once that it waits for the user: the host reports an open
// keyring prompt on the `onPrompt` channel, or the keyring takes its time.
async function invokeTokenStore<T>(
  command: CommandName,
  args: Record<string, unknown> | undefined,
  onPrompt: (() => void) | undefined,
): Promise<T> {
  let told = false;
  const waits = () => {
    if (told || !onPrompt) return;
    told = true;
    onPrompt();
  };
  const slow = onPrompt ? setTimeout(waits, KEYRING_ANSWER_MS) : undefined;
  const withPrompt = onPrompt ? { ...args, onPrompt: channel(waits) } : args;
  try {
    return await invoke<T>(command, withPrompt);
  } catch (error) {
    throw asKeyringError(error);
  } finally {
    told = true;
    clearTimeout(slow);
  }
}

export function createHostService(): VeltoService {
  return {
    getMe: (token) => readAuthorised<Profile>('/me', token),
    getServers: (token) => readAuthorised<GameServer[]>('/servers', token),
    getOrders: (token) => readAuthorised<Order[]>('/orders', token),
    getCatalog: () => callService({ method: 'GET', path: '/catalog' }, readJson<CatalogGame[]>),
    startDeviceLogin: () =>
      callService({ method: 'POST', path: '/login', deadlineMs: SIGN_IN_DEADLINE_MS }, readJson<DeviceLogin>),
    pollDeviceToken,
    async endServiceSession(token) {
      try {
        await callService({ method: 'POST', path: '/logout', token }, async (response) => discardBody(response));
      } catch {
        // The service could not be reached; the caller forgets the token all the same.
      }
    },

    async readStoredToken(onPrompt) {
      const stored = await invokeTokenStore<string | null>(Command.TokenGet, undefined, onPrompt);
      return typeof stored === 'string' && stored !== '' ? stored : null;
    },
    async storeToken(token, onPrompt) {
      await invokeTokenStore(Command.TokenSet, { token }, onPrompt);
    },
    async clearStoredToken(onPrompt) {
      await invokeTokenStore(Command.TokenClear, undefined, onPrompt);
    },

    async toggleWindow() {
      await invoke(Command.WindowToggle);
    },
    async toggleShortcut() {
      // The host answers once the desktop has bound the shortcut or declined.
      const answer = await invoke<unknown>(Command.ShortcutTrigger);
      return typeof answer === 'string' && answer.trim() !== '' ? answer : null;
    },
    async desktopNames() {
      const answer = await invoke<unknown>(Command.DesktopNames);
      return Array.isArray(answer) ? answer.filter((name): name is string => typeof name === 'string') : [];
    },
    minimizeWindow: () => windowOperation(Command.WindowMinimize),
    closeWindow: () => windowOperation(Command.WindowClose),
    async restWindow(document, resume) {
      await invoke(Command.WindowRest, { document, resume });
    },
    pageReady: () => windowOperation(Command.WindowAwake),
    async openUrl(url) {
      await invoke(Command.OpenUrl, { url });
    },

    async checkForRelease() {
      const record = await invoke<UpdateRecord | null>(Command.UpdaterCheck);
      return record ? pendingUpdate(record) : null;
    },
    async restartApp() {
      await invoke(Command.ProcessRestart);
    },
    getAppVersion: () => invoke<string>(Command.AppVersion),
    getPackageKind: () => invoke<string>(Command.AppBundleType),

    // The host brings the window forward on a click before it tells the page.
    async notify({ tag, title, body, action }, onActivated) {
      const onAction = channel(() => onActivated());
      await invoke(Command.Notify, { title, body, tag, action, onAction });
    },
    allowNotifications: async () => {},
    async setAutostart(on) {
      await invoke(on ? Command.AutostartEnable : Command.AutostartDisable);
    },
    async setBackground(choice) {
      const answer = await invoke<{ panel?: unknown } | null>(Command.BackgroundSet, { ...choice });
      return { panel: answer?.panel === true };
    },
    async quitApp() {
      await invoke(Command.BackgroundQuit);
    },
  };
}
