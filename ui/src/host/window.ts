import { service } from './activeService';

// Window operations on the calling window; the preview has none.

export function minimizeWindow(): void {
  service.minimizeWindow();
}

export function closeWindow(): void {
  service.closeWindow();
}
