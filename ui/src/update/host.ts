import { service } from '../host/activeService';

// The updater, process and app services as the account screen and tests reach them.

/** A newer release, or null when the running version is the latest. */
export const checkForRelease = () => service.checkForRelease();

/** Starts the program again; the page ends with it. */
export const restartApp = () => service.restartApp();

/** The running program's version. */
export const getAppVersion = () => service.getAppVersion();
