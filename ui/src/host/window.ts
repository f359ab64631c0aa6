import { service } from './activeService';

// Window operations on the calling window; the preview has none.

export function minimizeWindow(): void {
  service.minimizeWindow();
}

export function closeWindow(): void {
  service.closeWindow();
}

/** See VeltoService.restWindow. */
export function restWindow(document: string, resume: string): Promise<void> {
  return service.restWindow(document, resume);
}

/** See VeltoService.pageReady. */
export function pageReady(): void {
  service.pageReady();
}
