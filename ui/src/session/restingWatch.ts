import { getServers, notifyStatus, readStoredToken } from '../api/operations';
import { latestServerLoad, observeServerLoads } from '../api/serverLoads';
import { browserInitialLang } from '../i18n/language';
import { statusMenu, tellHost } from './backgroundMode';
import { BACKGROUND, NOTIFY, readPreference } from './preferences';
import { handOver, takeHandover, wakeOnServers } from './rest';
import { ServerWatcher, announcement } from './serverWatch';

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
  // No prompt from a hidden window: a keyring that asks waits for the page that shows.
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
  const watcher = new ServerWatcher({
    token,
    load: getServers,
    observe: observeServerLoads,
    latest: latestServerLoad,
    known: takeHandover(),
    announce(changes) {
      if (!notifyOn) return;
      // A click shows the window, which wakes the page: on the servers tab.
      for (const change of changes) notifyStatus(announcement(change, t), wakeOnServers).catch(() => {});
    },
    // The page that shows next finds the refused token and ends the session.
    onSessionInvalid: () => stop(),
  });
  const stop = () => {
    watcher.stop();
    unobserve();
  };
  watcher.start();
  return stop;
}
