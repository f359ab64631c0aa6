import { describe, expect, it } from 'vitest';
import { failureCause } from './failureCause';

// The updater's own error texts, as its download and install steps reject with them.
describe('failureCause', () => {
  it.each([
    ['The signature verification failed', 'signature'],
    ['The update was signed for version 0.3.0 but this release is 0.3.1', 'signature'],
    ['The signature was created with a different key than the one provided', 'signature'],
    ['Invalid encoding in minisign data', 'signature'],
    ["The signature could not be decoded as base64: it must be the content of the release's .sig file", 'signature'],
    ['Download request failed with status: 404', 'download'],
    ['Could not connect to 127.0.0.1: Connection refused', 'download'],
    ['Connection terminated unexpectedly', 'download'],
    ['Error resolving “releases.velto.gg”: Name or service not known', 'download'],
    ['Socket I/O timed out', 'download'],
    ['cannot replace /opt/velto/velto-desktop: Permission denied', 'permission'],
    ['Authentication failed or was cancelled', 'permission'],
    ['Update cancelled: the administrator password was not given', 'cancelled'],
    ['cannot write /tmp/velto-update/velto.AppImage: No space left on device', 'disk'],
    ['binary for the current target not found in the archive', null],
    ['', null],
  ])('%j → %s', (message, cause) => {
    expect(failureCause(message)).toBe(cause);
  });
});
