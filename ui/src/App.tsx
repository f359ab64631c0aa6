import { lazy, Suspense, useCallback, useEffect, useState } from 'react';
import { BootFrame } from './frame/BootFrame';
import { NavigationColumn } from './frame/NavigationColumn';
import { TitleBar } from './frame/TitleBar';
import { useF3Key } from './frame/useF3Key';
import { usePageReady } from './frame/usePageReady';
import { useBackgroundMode } from './session/useBackgroundMode';
import { takeWakeTab } from './session/rest';
import { useRest } from './session/useRest';
import { useServerWatch } from './session/useServerWatch';
import { useSession } from './session/useSession';
import { SignInScreen } from './signin/SignInScreen';
import type { Profile } from './api/records';
import { ServersScreen } from './screens/servers';
import { UpdateBanner, useUpdateCheck } from './update';
import { ToyOverlay } from './toys';

// The plans and account tabs load on their own, off the start-up path; the signed-in layout
// fetches both once it has shown, so a tab opened later has its code at hand.
const loadPlans = () => import('./screens/plans/PlansScreen');
const loadAccount = () => import('./screens/account/AccountScreen');
const PlansScreen = lazy(() => loadPlans().then((module) => ({ default: module.PlansScreen })));
const AccountScreen = lazy(() => loadAccount().then((module) => ({ default: module.AccountScreen })));

function usePreloadedTabs(active: boolean) {
  useEffect(() => {
    if (!active) return;
    const timer = setTimeout(() => {
      void loadPlans();
      void loadAccount();
    }, 0);
    return () => clearTimeout(timer);
  }, [active]);
}

// The tab a click on a notification asked for while the page rested, else the one named by the
// page address (`?tab=offers`), else the servers.
function initialTab(): string {
  return takeWakeTab() ?? new URLSearchParams(location.search).get('tab') ?? 'servers';
}

export function App() {
  const [tab, setTab] = useState(initialTab);
  useF3Key();
  useUpdateCheck();
  const backToServers = useCallback(() => setTab('servers'), []);
  const session = useSession(backToServers);
  const signedIn = Boolean(session.token && session.profile);
  useServerWatch(signedIn ? session.token : null, session.signOut, backToServers);
  useBackgroundMode(signedIn ? session.token : null);
  useRest(signedIn ? session.token : null, tab);
  usePreloadedTabs(signedIn);
  usePageReady(!session.booting);

  if (session.booting) return <BootFrame keyring={session.keyring} />;

  if (!session.token || !session.profile) {
    return (
      <div className="relative h-full">
        <SignInScreen
          onToken={session.onToken}
          sessionEnded={session.ended}
          onStart={session.acknowledgeEnded}
          banner={<UpdateBanner />}
          keyring={{ state: session.keyring, onRetry: session.retryKeyring }}
        />
        <ToyOverlay key="signed-out" />
      </div>
    );
  }

  return (
    <div className="relative flex h-full flex-col bg-night-950">
      <TitleBar />
      <div className="flex min-h-0 flex-1 gap-2 px-2 pb-2">
        <NavigationColumn
          tab={tab}
          onTab={setTab}
          profile={session.profile}
          footer={<UpdateBanner vertical />}
        />
        <main key={tab} data-toy-clip="" className="scroll min-w-0 flex-1 rounded-[28px] bg-night-850">
          <Suspense fallback={null}>
            <TabScreen
              tab={tab}
              token={session.token}
              profile={session.profile}
              onSignOut={session.signOut}
              onShop={() => setTab('offers')}
            />
          </Suspense>
        </main>
      </div>
      <ToyOverlay key="signed-in" />
    </div>
  );
}

// The screen of the current tab; an unknown tab leaves the panel empty.
interface TabScreenProps {
  tab: string;
  token: string;
  profile: Profile;
  onSignOut: () => Promise<void>;
  onShop: () => void;
}

function TabScreen({ tab, token, profile, onSignOut, onShop }: TabScreenProps) {
  switch (tab) {
    case 'servers':
      return <ServersScreen token={token} onSignOut={onSignOut} onShop={onShop} />;
    case 'offers':
      return <PlansScreen />;
    case 'account':
      return <AccountScreen me={profile} token={token} onSignOut={onSignOut} />;
    default:
      return null;
  }
}
