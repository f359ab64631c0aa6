import { service } from '../host/activeService';
import type { BackgroundChoice } from '../host/service';
import type { CatalogGame, DeviceLogin, GameServer, Order, PollResult, Profile } from './records';
import { trackServerLoad } from './serverLoads';

// Every operation the screens use to reach the service or the host, carried out by the page's
// one service (the host's, or the preview's sample data).

export function getMe(token: string): Promise<Profile> {
  return service.getMe(token);
}

// Every load of the list is seen by the session's watcher (serverLoads).
export function getServers(token: string): Promise<GameServer[]> {
  return trackServerLoad(token, service.getServers(token));
}

export function getOrders(token: string): Promise<Order[]> {
  return service.getOrders(token);
}

export function getCatalog(): Promise<CatalogGame[]> {
  return service.getCatalog();
}

export function startDeviceLogin(): Promise<DeviceLogin> {
  return service.startDeviceLogin();
}

export function pollDeviceToken(deviceCode: string): Promise<PollResult> {
  return service.pollDeviceToken(deviceCode);
}

// Ends the session on the service (outcome ignored: it may be unreachable) and always clears
// the stored token; only a failure of the token store reaches the caller.
export async function logout(token: string): Promise<void> {
  await service.endServiceSession(token);
  await clearStoredToken();
}

// The token store's calls reject with KeyringError when the keyring is missing, locked or
// failing; `onPrompt` hears that the keyring opened a prompt and the call waits for the user.
export function readStoredToken(onPrompt?: () => void): Promise<string | null> {
  return service.readStoredToken(onPrompt);
}

export function storeToken(token: string, onPrompt?: () => void): Promise<void> {
  return service.storeToken(token, onPrompt);
}

export function clearStoredToken(onPrompt?: () => void): Promise<void> {
  return service.clearStoredToken(onPrompt);
}

export function toggleWindow(): Promise<void> {
  return service.toggleWindow();
}

export function openUrl(url: string): Promise<void> {
  return service.openUrl(url);
}

/** A status notification: one per `tag`, a later one replacing the earlier. */
export interface StatusNotice {
  tag: string;
  title: string;
  body: string;
  /** The label of the click, where the desktop shows it as a button. */
  action: string;
}

// Shows a notification on the desktop; `onActivated` runs when the user clicks it. Rejects when
// the desktop has no notification server.
export function notifyStatus(notice: StatusNotice, onActivated: () => void): Promise<void> {
  return service.notify(notice, onActivated);
}

// Lets the page show notifications (the preview's browser asks the user once).
export function allowNotifications(): Promise<void> {
  return service.allowNotifications();
}

// Writes or removes the entry that starts the program with the desktop session.
export function setAutostart(on: boolean): Promise<void> {
  return service.setAutostart(on);
}

// Whether closing the window keeps the program running, with the status icon's menu; answers
// whether the desktop's panel shows the icon.
export function setBackground(choice: BackgroundChoice): Promise<{ panel: boolean }> {
  return service.setBackground(choice);
}

// Ends the program.
export function quitApp(): Promise<void> {
  return service.quitApp();
}
