import type { CatalogGame, DeviceLogin, GameServer, Order, PollResult, Profile } from '../api/records';

/**
 * Everything the page asks of the world outside it: the service's desktop API, the token
 * store, the window, the browser and the updater. Inside the Velto host the host's services
 * answer; in an ordinary browser (preview) the sample data does. Screens, the session and the
 * update flow use this and never ask which one runs.
 */
export interface VeltoService {
  /** The signed-in player; rejects with SessionInvalidError when the token is refused. */
  getMe(token: string): Promise<Profile>;
  getServers(token: string): Promise<GameServer[]>;
  getOrders(token: string): Promise<Order[]>;
  getCatalog(): Promise<CatalogGame[]>;
  startDeviceLogin(): Promise<DeviceLogin>;
  pollDeviceToken(deviceCode: string): Promise<PollResult>;
  /** Ends the session on the service. Never rejects: the service may be unreachable. */
  endServiceSession(token: string): Promise<void>;

  /**
   * The stored session token, or null. The token calls reject with KeyringError when the
   * keyring is missing, stays locked or fails; `onPrompt` runs when the keyring opens a prompt
   * for the user and the call waits for its answer.
   */
  readStoredToken(onPrompt?: () => void): Promise<string | null>;
  storeToken(token: string, onPrompt?: () => void): Promise<void>;
  clearStoredToken(onPrompt?: () => void): Promise<void>;

  toggleWindow(): Promise<void>;
  /** The trigger the desktop bound the window toggle to ("F3", "Ctrl+F3"), or null. */
  toggleShortcut(): Promise<string | null>;
  /** The running desktop's names ("KDE", "GNOME"), as the session lists them; none in preview. */
  desktopNames(): Promise<string[]>;
  /** Window operations whose failures are not the user's concern. */
  minimizeWindow(): void;
  closeWindow(): void;
  /**
   * Lets the hidden window's page rest: the host ends the page, runs the resting `document`
   * meanwhile, and loads `resume` when the window shows again. Rejects where nothing rests (the
   * window shows, or there is no host).
   */
  restWindow(document: string, resume: string): Promise<void>;
  /** The page has drawn its screen: whatever covered it while it loaded can go. */
  pageReady(): void;
  /** Opens an address in the user's browser. */
  openUrl(url: string): Promise<void>;

  /** A newer release, or null when the running version is the latest. */
  checkForRelease(): Promise<PendingUpdate | null>;
  /** Starts the program again; the page ends with it. */
  restartApp(): Promise<void>;
  /** The running program's version; rejects when it cannot be told. */
  getAppVersion(): Promise<string>;
  /** The running program's package kind ("deb", "rpm", "appimage", "unknown"); may reject. */
  getPackageKind(): Promise<string>;

  /**
   * A desktop notification; a later one with the same tag replaces it. `onActivated` runs when
   * the user clicks it. Rejects when nothing can show it.
   */
  notify(notice: { tag: string; title: string; body: string; action: string }, onActivated: () => void): Promise<void>;
  /** Asks the user, where that is needed, to let the page show notifications. */
  allowNotifications(): Promise<void>;
  /** Writes (on) or removes (off) the entry that starts the program with the desktop session. */
  setAutostart(on: boolean): Promise<void>;

  /**
   * Whether closing the window keeps the program running, with the status icon's menu. Answers
   * whether the desktop's panel shows status icons.
   */
  setBackground(choice: BackgroundChoice): Promise<{ panel: boolean }>;
  /** Ends the program; the page ends with it. */
  quitApp(): Promise<void>;
}

/** A server as the status icon's menu lists it, its status in the page's language. */
export interface StatusMenuServer {
  name: string;
  status: string;
  statusLabel: string;
  address: string | null;
}

export interface BackgroundChoice {
  on: boolean;
  menu: { servers: StatusMenuServer[]; copyAddress: string; toggle: string; quit: string };
}

/** One message of the download event channel, as the host's updater sends it. */
export type DownloadEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

/** A newer release found by a check; the host keeps its details under `rid`. */
export interface PendingUpdate {
  readonly version: string;
  /** False when this program cannot install it: it is downloaded from the site instead. */
  readonly installable: boolean;
  downloadAndInstall(onEvent: (event: DownloadEvent) => void): Promise<void>;
  /** Releases the host's update object; never rejects. */
  release(): Promise<void>;
}
