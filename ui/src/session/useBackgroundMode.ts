import { useEffect, useState } from 'react';
import { latestServerLoad, observeServerLoads } from '../api/serverLoads';
import type { ServerLoad } from '../api/serverLoads';
import type { GameServer } from '../api/records';
import { useT } from '../i18n';
import { statusMenu, tellHost } from './backgroundMode';
import { BACKGROUND, usePreference } from './preferences';

/**
 * Tells the host at start and at each change whether closing the window keeps the program
 * running, with the status icon's menu: the servers of the last list loaded in this session
 * (by the servers screen or the watcher; nothing is asked of the service for it), in the current
 * language. Signed out, the menu lists no server.
 */
export function useBackgroundMode(token: string | null): void {
  const [on] = usePreference(BACKGROUND);
  const { lang, t } = useT();
  const [loaded, setLoaded] = useState<{ token: string; servers: GameServer[] } | null>(null);

  useEffect(() => {
    if (token === null) return;
    let live = true;
    let started = 0;
    let shown = 0;
    // An answer older than one already shown is dropped.
    const follow = (load: ServerLoad) => {
      if (load.token !== token) return;
      const order = ++started;
      load.result.then(
        (servers) => {
          if (!live || order < shown) return;
          shown = order;
          setLoaded({ token, servers });
        },
        () => undefined, // a failed load leaves the menu as it was
      );
    };
    const latest = latestServerLoad();
    if (latest) follow(latest);
    const unobserve = observeServerLoads(follow);
    return () => {
      live = false;
      unobserve();
    };
  }, [token]);

  const servers = token !== null && loaded?.token === token ? loaded.servers : null;
  useEffect(() => {
    void tellHost({ on, menu: statusMenu(servers ?? [], lang, t) });
  }, [on, servers, lang, t]);
}
