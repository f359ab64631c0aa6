import { getServers, notifyStatus } from '../api/operations';
import { latestServerLoad, observeServerLoads } from '../api/serverLoads';
import { takeHandover } from './rest';
import { ServerWatcher, announcement } from './serverWatch';

type Texts = (fr: string, en: string) => string;

export interface ServerWatchChoice {
  token: string;
  // Whether the changes go to the desktop as notifications.
  notify: boolean;
  // The texts of the current language, read at each announcement.
  texts: () => Texts;
  // A click on a notification (the host has shown the window by then).
  onOpened: () => void;
  // The watcher's own load was answered 401.
  onSessionInvalid: () => void;
}

/**
 * Starts the session's watcher on the page's service, from the list the page before this one
 * handed on (a rest between them): every load of the list counts, each change goes to the
 * desktop in the current language. Answers the stop.
 */
export function watchServers(choice: ServerWatchChoice): () => void {
  const watcher = new ServerWatcher({
    token: choice.token,
    load: getServers,
    observe: observeServerLoads,
    latest: latestServerLoad,
    known: takeHandover(),
    announce(changes) {
      if (!choice.notify) return;
      // No notification server, or notifications refused: the page stays silent.
      for (const change of changes) notifyStatus(announcement(change, choice.texts()), choice.onOpened).catch(() => {});
    },
    onSessionInvalid: choice.onSessionInvalid,
  });
  watcher.start();
  return () => watcher.stop();
}
