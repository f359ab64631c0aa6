import { readStoredToken } from '../api/operations';
import { observeServerLoads } from '../api/serverLoads';
import { browserInitialLang } from '../i18n/language';
import { statusMenu, tellHost } from './backgroundMode';
import { BACKGROUND, NOTIFY, readPreference } from './preferences';
import { handOver, wakeOnServers } from './rest';
import { watchServers } from './watchServers';

/**
 * What the resting page does while the window is hidden: with status notifications on, or the
 * program kept running when closed, it watches the servers as the page before it did, from the
 * list that page last saw, announces the changes in the player's language and keeps the status
 * icon's menu current. Each list it loads goes on to the page that comes next. Answers the stop,
 * or null when there is nothing to watch (signed out, keyring unavailable, both switches off).
 */
export async function watchWhileResting(): Promise<(() => void) | null> {
  const notifyOn = readPreference(NOTIFY);
  const backgroundOn = readPreference(BACKGROUND);
  if (!notifyOn && !backgroundOn) return null;
  // The keyring answered the page before it moments ago; any failure now leaves the watch to
  // the page that shows next.
  const token = await readStoredToken().catch(() => null);
  if (token === null) return null;
  const lang = browserInitialLang();
  const t = (fr: string, en: string) => (lang === 'fr' ? fr : en);

  const unobserve = observeServerLoads((load) => {
    load.result.then(
      (servers) => {
        handOver(servers);
        if (backgroundOn) tellHost({ on: true, menu: statusMenu(servers, lang, t) }).catch(() => {});
      },
      () => undefined, // a failed load changes nothing
    );
  });
  const stopWatching = watchServers({
    token,
    notify: notifyOn,
    texts: () => t,
    // A click shows the window, which wakes the page: on the servers tab.
    onOpened: wakeOnServers,
    // The page that shows next finds the refused token and ends the session.
    onSessionInvalid: () => stop(),
  });
  const stop = () => {
    stopWatching();
    unobserve();
  };
  return stop;
}
