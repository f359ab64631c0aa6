import { useEffect } from 'react';
import { latestServerLoad } from '../api/serverLoads';
import { restWindow } from '../host';
import { useLatest } from '../shared/useLatest';
import { useUpdateState } from '../update/hooks';
import { RESTING_DOCUMENT, handOver, restAfterMs, resumeAddress } from './rest';

/**
 * Lets the signed-in page rest once its window has been hidden for a while (REST_AFTER_MS, or
 * `?restAfter=SECONDS` in the page address; under WebDriver only the latter): the last servers
 * list goes to the resting page, and
 * the host loads the page again at the same tab when the window shows. Never while an update
 * installs: its progress lives on this page.
 */
export function useRest(token: string | null, tab: string): void {
  const installing = useUpdateState().step === 'installing';
  const currentTab = useLatest(tab);

  useEffect(() => {
    const delay = restAfterMs(location.search, navigator.webdriver);
    if (token === null || installing || delay === null) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const rest = async () => {
      const latest = latestServerLoad();
      const servers = latest?.token === token ? await latest.result.catch(() => null) : null;
      if (!document.hidden) return;
      if (servers) handOver(servers);
      // Refused when the window showed meanwhile: the page simply stays.
      await restWindow(RESTING_DOCUMENT, resumeAddress(currentTab.current, location.search)).catch(() => {});
    };
    const follow = () => {
      clearTimeout(timer);
      if (document.hidden) timer = setTimeout(() => void rest(), delay);
    };
    follow();
    document.addEventListener('visibilitychange', follow);
    return () => {
      clearTimeout(timer);
      document.removeEventListener('visibilitychange', follow);
    };
  }, [token, installing, currentTab]);
}
