import { beforeEach, describe, expect, it, vi } from 'vitest';
import * as Command from '../host/commands';

// The page's update flow in host mode, down to the bridge calls: a stand-in bridge plays the
// host's updater, process and resources services and delivers download events in order
// through the event channel the page opened, as the host does.

type Listener = (message: unknown) => void;
const channels = new Map<number, Listener>();
const calls: { command: string; args: Record<string, unknown> | undefined }[] = [];
let nextChannel = 100;
let release: { rid: number; version: string; installable?: boolean } | null = null;
let download: { events: unknown[]; fail?: string } = { events: [] };
let bundleType: string | Error = 'unknown';

window.__veltoHost = {
  async invoke(command, args) {
    calls.push({ command, args });
    switch (command) {
      case Command.UpdaterCheck:
        return release && { ...release, currentVersion: '0.2.3', date: null, body: null, rawJson: {} };
      case Command.UpdaterDownloadAndInstall: {
        const onEvent = channels.get((args?.onEvent as { __channel__: number }).__channel__);
        for (const event of download.events) onEvent?.(event);
        if (download.fail) throw new Error(download.fail);
        return null;
      }
      case Command.ProcessRestart:
        return new Promise(() => {}); // the program ends; the call never answers
      case Command.ResourceClose:
        return null;
      case Command.AppVersion:
        return '0.2.3';
      case Command.AppBundleType:
        if (bundleType instanceof Error) throw bundleType;
        return bundleType;
      case Command.OpenUrl:
        return null;
      default:
        throw new Error(`plugin ${command} not found`);
    }
  },
  channel(onMessage) {
    const id = nextChannel++;
    channels.set(id, onMessage);
    return { __channel__: id };
  },
};

const { checkForUpdate, installUpdate, updateStore, getAppVersion } = await import('./index');

const thirds = [
  { event: 'Started', data: { contentLength: 1000 } },
  { event: 'Progress', data: { chunkLength: 333 } },
  { event: 'Progress', data: { chunkLength: 333 } },
  { event: 'Progress', data: { chunkLength: 334 } },
  { event: 'Finished' },
];

function recordPercents() {
  const seen: (number | null)[] = [];
  updateStore.subscribe(() => {
    const state = updateStore.getState();
    if (state.step === 'installing') seen.push(state.percent);
  });
  return seen;
}

beforeEach(() => {
  calls.length = 0;
  updateStore.setState({ step: 'idle' });
  updateStore.pendingUpdate = null;
});

describe('update flow in host mode', () => {
  it('finds a release, downloads it with progress through the channel, then restarts', async () => {
    release = { rid: 7, version: '0.3.0' };
    download = { events: thirds };
    await checkForUpdate(false);
    expect(updateStore.getState()).toEqual({ step: 'ready', version: '0.3.0' });

    const percents = recordPercents();
    void installUpdate();
    await vi.waitFor(() => expect(calls.at(-1)?.command).toBe(Command.ProcessRestart));
    expect(percents).toEqual([null, 33, 67, 100]);

    const [checkCall, downloadCall, restartCall] = calls;
    expect(checkCall).toEqual({ command: Command.UpdaterCheck, args: undefined });
    expect(downloadCall?.command).toBe(Command.UpdaterDownloadAndInstall);
    // Only the handle and the channel: no headers, time limit or restart flag.
    expect(Object.keys(downloadCall?.args ?? {}).sort()).toEqual(['onEvent', 'rid']);
    expect(downloadCall?.args?.rid).toBe(7);
    expect(restartCall).toEqual({ command: Command.ProcessRestart, args: undefined });
  });

  it('a refused download shows "failed" and never restarts', async () => {
    release = { rid: 8, version: '0.3.1' };
    download = { events: [{ event: 'Started', data: { contentLength: null } }], fail: 'signature verification failed' };
    await checkForUpdate(true);
    await installUpdate();
    expect(updateStore.getState()).toEqual({ step: 'failed', version: '0.3.1', cause: 'signature' });
    expect(calls.map((call) => call.command)).not.toContain(Command.ProcessRestart);
  });

  it.each([
    [false, { step: 'ready', version: '0.3.4', downloadOnly: true }, [Command.AppBundleType, Command.OpenUrl]],
    [true, { step: 'ready', version: '0.3.4' }, [Command.UpdaterDownloadAndInstall, Command.ProcessRestart]],
    [undefined, { step: 'ready', version: '0.3.4' }, [Command.UpdaterDownloadAndInstall, Command.ProcessRestart]],
  ])('installable %s: the check shows %j; the button leads to %j', async (installable, ready, commands) => {
    release = { rid: 11, version: '0.3.4', ...(installable === undefined ? {} : { installable }) };
    download = { events: [] };
    await checkForUpdate(true);
    expect(updateStore.getState()).toEqual(ready);
    calls.length = 0;
    // An installation ends in a restart that never answers: wait for the calls, not for it.
    void installUpdate();
    await vi.waitFor(() => expect(calls.map((call) => call.command)).toEqual(commands));
    if (installable === false) {
      expect(calls[1]!.args).toEqual({ url: 'https://velto.gg/desktop/download?kind=unknown' });
      expect(updateStore.getState()).toEqual(ready);
    }
  });

  it.each([
    ['deb', 'deb'],
    ['rpm', 'rpm'],
    ['appimage', 'appimage'],
    ['unknown', 'unknown'],
    ['msi', 'unknown'],
    ['deb&x=1', 'unknown'],
    [new Error('plugin app not found'), 'unknown'],
  ])('"Télécharger" for a program whose package kind is %s opens the download page for %s', async (kind, shown) => {
    bundleType = kind;
    release = { rid: 12, version: '0.3.5', installable: false };
    await checkForUpdate(true);
    calls.length = 0;
    await installUpdate();
    expect(calls.filter((call) => call.command === Command.OpenUrl)).toEqual([
      { command: Command.OpenUrl, args: { url: `https://velto.gg/desktop/download?kind=${shown}` } },
    ]);
    bundleType = 'unknown';
  });

  it('a later release replaces the pending one and the host releases the old handle', async () => {
    release = { rid: 9, version: '0.3.0' };
    await checkForUpdate(false);
    release = { rid: 10, version: '0.3.2' };
    await checkForUpdate(false);
    expect(updateStore.getState()).toEqual({ step: 'ready', version: '0.3.2' });
    expect(calls.filter((call) => call.command === Command.ResourceClose)).toEqual([
      { command: Command.ResourceClose, args: { rid: 9 } },
    ]);
  });

  it('no newer release: a manual check says up to date', async () => {
    release = null;
    await checkForUpdate(true);
    expect(updateStore.getState()).toEqual({ step: 'uptodate' });
  });

  it('reads the version from the app service', async () => {
    expect(await getAppVersion()).toBe('0.2.3');
  });
});
