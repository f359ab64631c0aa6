import { useEffect } from 'react';
import { useT } from '../i18n';
import { useLatest } from '../shared/useLatest';
import { signOutQuietly } from './signOut';
import { BACKGROUND, NOTIFY, usePreference } from './preferences';
import { watchServers } from './watchServers';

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
    return watchServers({
      token,
      notify: notifyOn,
      texts: () => texts.current,
      onOpened: () => opened.current(),
      onSessionInvalid: () => signOutQuietly(signOut.current),
    });
  }, [token, notifyOn, backgroundOn, texts, signOut, opened]);
}
