import { invoke, isHostMode } from './bridge';

// Window operations of the host's window service; they act on the calling window and do
// nothing in preview. Failures are not the user's concern and are dropped.

function windowOperation(operation: string): void {
  if (!isHostMode()) return;
  invoke(`plugin:window|${operation}`).catch(() => {});
}

export function minimizeWindow(): void {
  windowOperation('minimize');
}

export function closeWindow(): void {
  windowOperation('close');
}

// The attribute our shell treats as a window drag handle.
export const DRAG_REGION_ATTRIBUTE = 'data-velto-drag-region';
