import { isHostMode } from '../host';
import { createUpdateFlow } from './flow';
import type { UpdateMode } from './flow';
import { checkForRelease, restartApp } from './host';
import { updateStore } from './state';

// Decided once when the page loads: the host's updater, or the preview's stand-in
// (`mock=update` pretends a release is out).
function updateMode(): UpdateMode {
  if (isHostMode()) return 'host';
  return new URLSearchParams(location.search).get('mock') === 'update' ? 'preview-update' : 'preview';
}

/** The page's update flow, acting on the page's one update state. */
export const { checkForUpdate, installUpdate } = createUpdateFlow({
  store: updateStore,
  mode: updateMode(),
  host: { checkForRelease, restartApp },
  wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
});
