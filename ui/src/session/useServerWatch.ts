import { useEffect } from 'react';
import { getServers, notifyStatus } from '../api/operations';
import { latestServerLoad, observeServerLoads } from '../api/serverLoads';
import { useT } from '../i18n';
import { useLatest } from '../shared/useLatest';
import { signOutQuietly } from './signOut';
import { BACKGROUND, NOTIFY, usePreference } from './preferences';
import { takeHandover } from './rest';
import { ServerWatcher, announcement } from './serverWatch';

/**
 * Runs the server watcher while the session is signed in and status notifications are on, or
 * the program runs on when its window closes (the status icon's menu follows its loads),
 * whatever tab is open and whether the window shows or not. With notifications on, each change
 * goes to the desktop as a notification in the current language; a click on one calls
 * `onOpened` (the host has brought the window forward by then). A refused token on the
 * watcher's own load ends the session.
 */
export function useServerWatch(token: string | null, onSignOut: () => unknown, onOpened: () => void): void {
  const [notifyOn] = usePreference(NOTIFY);
  const [backgroundOn] = usePreference(BACKGROUND);
  const { t } = useT();
  const texts = useLatest(t);
  const signOut = useLatest(onSignOut);
  const opened = useLatest(onOpened);

  useEffect(() => {
    if (token === null || (!notifyOn && !backgroundOn)) return;
    const watcher = new ServerWatcher({
      token,
      load: getServers,
      observe: observeServerLoads,
      latest: latestServerLoad,
      // Woken from a rest: the resting page's last list, so nothing that changed since is missed.
      known: takeHandover(),
      announce(changes) {
        if (!notifyOn) return;
        for (const change of changes) {
          // No notification server, or notifications refused: the page stays silent.
          notifyStatus(announcement(change, texts.current), () => opened.current()).catch(() => {});
        }
      },
      onSessionInvalid: () => signOutQuietly(signOut.current),
    });
    watcher.start();
    return () => watcher.stop();
  }, [token, notifyOn, backgroundOn, texts, signOut, opened]);
}
