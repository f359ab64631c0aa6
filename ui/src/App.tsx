import { useCallback, useState } from 'react';
import { NavigationColumn } from './frame/NavigationColumn';
import { TitleBar } from './frame/TitleBar';
import { NAV_ITEMS } from './frame/nav';
import type { TabKey } from './frame/nav';
import { useF3Key } from './frame/useF3Key';
import { useT } from './i18n/LangProvider';
import { useSession } from './session/useSession';
import { SignInScreen } from './signin/SignInScreen';

// The tab named by the page address (`?tab=offers`), else the servers.
function initialTab(): string {
  return new URLSearchParams(location.search).get('tab') ?? 'servers';
}

export function App() {
  const [tab, setTab] = useState(initialTab);
  useF3Key();
  const backToServers = useCallback(() => setTab('servers'), []);
  const session = useSession(backToServers);

  if (session.booting) {
    return (
      <div className="flex h-full flex-col bg-night-950">
        <TitleBar />
      </div>
    );
  }

  if (!session.token || !session.profile) {
    return (
      <div className="relative h-full">
        <SignInScreen onToken={session.onToken} />
      </div>
    );
  }

  return (
    <div className="relative flex h-full flex-col bg-night-950">
      <TitleBar />
      <div className="flex min-h-0 flex-1 gap-2 px-2 pb-2">
        <NavigationColumn tab={tab} onTab={setTab} profile={session.profile} />
        <main key={tab} className="scroll min-w-0 flex-1 rounded-[28px] bg-night-850">
          <TabScreen tab={tab} />
        </main>
      </div>
    </div>
  );
}

// The screen of the current tab; an unknown tab leaves the panel empty.
function TabScreen({ tab }: { tab: string }) {
  const { t } = useT();
  const item = NAV_ITEMS.find((entry) => entry.key === (tab as TabKey));
  if (!item) return null;
  return <h1 className="rise p-8 text-[clamp(2.25rem,4vw,3.5rem)] leading-none font-black">{t(item.fr, item.en)}</h1>;
}
