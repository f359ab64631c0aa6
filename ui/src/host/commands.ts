import type * as Commands from './commands';

// The names of the host's commands and of the shell services' operations that the page calls,
// in one place: a host command is a bare name, a service operation `plugin:<service>|<op>`.
// Imported as a namespace (`import * as Command`), so that the bundle carries only the names.

export const TokenGet = 'token_get';
export const TokenSet = 'token_set';
export const TokenClear = 'token_clear';
export const WindowToggle = 'window_toggle';
export const ShortcutTrigger = 'f3_trigger';
export const DesktopNames = 'desktop_names';

export const HttpFetch = 'plugin:http|fetch';
export const HttpFetchSend = 'plugin:http|fetch_send';
export const HttpFetchReadBody = 'plugin:http|fetch_read_body';
export const HttpFetchCancel = 'plugin:http|fetch_cancel';
export const HttpFetchCancelBody = 'plugin:http|fetch_cancel_body';

export const WindowMinimize = 'plugin:window|minimize';
export const WindowClose = 'plugin:window|close';
export const WindowRest = 'plugin:window|rest';
export const WindowAwake = 'plugin:window|awake';
export const OpenUrl = 'plugin:opener|open_url';
export const Notify = 'plugin:notification|notify';
export const AutostartEnable = 'plugin:autostart|enable';
export const AutostartDisable = 'plugin:autostart|disable';
export const BackgroundSet = 'plugin:background|set';
export const BackgroundQuit = 'plugin:background|quit';

export const UpdaterCheck = 'plugin:updater|check';
export const UpdaterDownloadAndInstall = 'plugin:updater|download_and_install';
export const ResourceClose = 'plugin:resources|close';
export const ProcessRestart = 'plugin:process|restart';
export const AppVersion = 'plugin:app|version';
export const AppBundleType = 'plugin:app|bundle_type';

/** Any one of the names above. */
export type CommandName = (typeof Commands)[keyof typeof Commands];
