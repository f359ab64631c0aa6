import { channel, invoke, isHostMode } from '../host/bridge';
import { discardBody, readAuthorised, readJson, sendToService } from './client';
import {
  PREVIEW_CATALOG,
  PREVIEW_ORDERS,
  PREVIEW_PROFILE,
  PREVIEW_SERVERS,
  PREVIEW_TOKEN_KEY,
  mockSetting,
  previewDeviceLogin,
  previewPoll,
  sample,
} from './preview';
import type { CatalogGame, DeviceLogin, GameServer, Order, PollResult, Profile } from './records';
import { trackServerLoad } from './serverLoads';

// Every operation the screens use to reach the service or the host. In preview mode each one
// answers from the sample data instead and nothing leaves the page.

export async function getMe(token: string): Promise<Profile> {
  if (!isHostMode()) return sample(PREVIEW_PROFILE);
  return readAuthorised<Profile>('/me', token);
}

export function getServers(token: string): Promise<GameServer[]> {
  return trackServerLoad(token, loadServers(token));
}

async function loadServers(token: string): Promise<GameServer[]> {
  if (!isHostMode()) return mockSetting() === 'empty' ? [] : sample(PREVIEW_SERVERS);
  return readAuthorised<GameServer[]>('/servers', token);
}

export async function getOrders(token: string): Promise<Order[]> {
  if (!isHostMode()) return mockSetting() === 'empty' ? [] : sample(PREVIEW_ORDERS);
  return readAuthorised<Order[]>('/orders', token);
}

export async function getCatalog(): Promise<CatalogGame[]> {
  if (!isHostMode()) return sample(PREVIEW_CATALOG);
  return readJson<CatalogGame[]>(await sendToService({ method: 'GET', path: '/catalog' }));
}

export async function startDeviceLogin(): Promise<DeviceLogin> {
  if (!isHostMode()) return previewDeviceLogin();
  return readJson<DeviceLogin>(await sendToService({ method: 'POST', path: '/login' }));
}

export async function pollDeviceToken(deviceCode: string): Promise<PollResult> {
  if (!isHostMode()) return previewPoll();
  const response = await sendToService({
    method: 'POST',
    path: '/token',
    json: { device_code: deviceCode },
  });
  if (response.status === 428 || response.status === 410) {
    discardBody(response);
    return { kind: response.status === 428 ? 'pending' : 'expired' };
  }
  const body = await readJson<{ access_token?: unknown }>(response);
  if (typeof body?.access_token !== 'string' || body.access_token === '') {
    throw new Error('token answer without access_token');
  }
  return { kind: 'ok', token: body.access_token };
}

// Ends the session on the service (outcome ignored: it may be unreachable) and always clears
// the stored token; only a failure of the token store reaches the caller.
export async function logout(token: string): Promise<void> {
  if (isHostMode()) {
    try {
      const response = await sendToService({ method: 'POST', path: '/logout', token });
      discardBody(response);
    } catch {
      // The service could not be reached; the token is forgotten here all the same.
    }
  }
  await clearStoredToken();
}

export async function readStoredToken(): Promise<string | null> {
  const stored = isHostMode()
    ? await invoke<string | null>('token_get')
    : localStorage.getItem(PREVIEW_TOKEN_KEY);
  return typeof stored === 'string' && stored !== '' ? stored : null;
}

export async function storeToken(token: string): Promise<void> {
  if (isHostMode()) await invoke('token_set', { token });
  else localStorage.setItem(PREVIEW_TOKEN_KEY, token);
}

export async function clearStoredToken(): Promise<void> {
  if (isHostMode()) await invoke('token_clear');
  else localStorage.removeItem(PREVIEW_TOKEN_KEY);
}

export async function toggleWindow(): Promise<void> {
  if (isHostMode()) await invoke('window_toggle');
}

export async function openUrl(url: string): Promise<void> {
  if (isHostMode()) {
    await invoke('plugin:opener|open_url', { url });
    return;
  }
  window.open(url, '_blank', 'noopener');
}

/** A status notification: one per `tag`, a later one replacing the earlier. */
export interface StatusNotice {
  tag: string;
  title: string;
  body: string;
}

// Shows a notification on the desktop (in the preview, through the browser's notifications when
// the user allows them, else not at all). `onActivated` runs when the user clicks it.
export async function notifyStatus(notice: StatusNotice, onActivated: () => void): Promise<void> {
  if (isHostMode()) {
    const onAction = channel(() => onActivated());
    await invoke('plugin:notification|notify', { title: notice.title, body: notice.body, tag: notice.tag, onAction });
    return;
  }
  if (typeof Notification === 'undefined' || Notification.permission !== 'granted') return;
  const shown = new Notification(notice.title, { body: notice.body, tag: notice.tag });
  shown.onclick = () => {
    window.focus();
    onActivated();
  };
}

// Lets the page show notifications: the browser asks the user once (the preview only; the
// desktop's notifications need no permission).
export async function allowNotifications(): Promise<void> {
  if (isHostMode() || typeof Notification === 'undefined' || Notification.permission !== 'default') return;
  await Notification.requestPermission();
}

// Writes or removes the session's autostart entry (the preview has none to write).
export async function setAutostart(on: boolean): Promise<void> {
  if (isHostMode()) await invoke(on ? 'plugin:autostart|enable' : 'plugin:autostart|disable');
}
