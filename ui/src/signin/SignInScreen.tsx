import { lazy, Suspense, useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { ReactNode } from 'react';
import { openUrl, startDeviceLogin } from '../api/operations';
import type { DeviceLogin } from '../api/records';
import { SERVICE_HOST_NAME } from '../api/site';
import { Icons } from '../frame/Icons';
import { TitleBar } from '../frame/TitleBar';
import { LanguageSwitch } from '../i18n/LanguageSwitch';
import { useT } from '../i18n/LangProvider';
import { useOpenedNote } from '../shared/useOpenedNote';
import { keyringBlocksSignIn } from '../session/keyring';
import type { KeyringState } from '../session/keyring';
import { GameShowcase } from '../toys';
import { offersOnlyServiceSite } from './approvalAddress';
import { CopyCodeButton } from './CopyCodeButton';
import { startPolling } from './devicePolling';
import { GAMES } from './games';
import { KeyringNotice } from './KeyringNotice';
import { QR_SIZE_PX } from './qrSize';
import { UserCode } from './UserCode';

// The QR encoder loads only when a sign-in waits for approval.
const QrCode = lazy(() => import('./QrCode'));

type SignInError = 'connection' | 'expired';

type Step =
  | { kind: 'idle'; error?: SignInError }
  | { kind: 'starting' }
  | { kind: 'waiting'; login: DeviceLogin; browserFailed: boolean };

export interface SignInScreenProps {
  onToken: (token: string) => Promise<void>;
  /** The last session ended because the service refused its token: say so until a new start. */
  sessionEnded?: boolean;
  /** A new sign-in starts. */
  onStart?: () => void;
  /** The update banner, across the window under the title bar; the stage makes room for it. */
  banner?: ReactNode;
  /** What the keyring has to say, and its retry; a missing, locked or failing one holds the sign-in. */
  keyring?: { state: KeyringState; onRetry: () => void };
}

const NO_KEYRING_NEWS = { state: 'ready' as KeyringState, onRetry: () => {} };

const HEADLINE = 'text-[clamp(3rem,6.4vw,6rem)] leading-[0.92] font-black';
// The waiting step holds the code, its QR code and the buttons as well: a smaller headline
// keeps all of it inside the window, the update banner included.
const WAITING_HEADLINE = 'text-[clamp(2.5rem,5vw,4.5rem)] leading-[0.92] font-black';
const LEAD = 'max-w-[28rem] text-lg leading-snug text-night-950/75';

export function SignInScreen({
  onToken,
  sessionEnded = false,
  onStart,
  banner,
  keyring = NO_KEYRING_NEWS,
}: SignInScreenProps) {
  const [step, setStep] = useState<Step>({ kind: 'idle' });
  // Each start (and each cancel) begins a new attempt; answers of an older one are dropped.
  const attempt = useRef(0);
  const onTokenRef = useRef(onToken);
  onTokenRef.current = onToken;

  useEffect(() => {
    return () => {
      attempt.current += 1; // the screen has gone
    };
  }, []);

  const login = step.kind === 'waiting' ? step.login : null;
  useEffect(() => {
    if (!login) return;
    return startPolling(login, {
      onToken: (token) => onTokenRef.current(token),
      onExpired: () => setStep({ kind: 'idle', error: 'expired' }),
      // The keyring's line and retry take over from the code.
      onTokenNotKept: () => setStep({ kind: 'idle' }),
    });
  }, [login]);

  // Escape cancels a waiting sign-in, as the Cancel button does. Listening from the commit that
  // shows the step (a layout effect): a key pressed as soon as it shows is not lost.
  const waiting = step.kind === 'waiting';
  useLayoutEffect(() => {
    if (!waiting) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented) return;
      event.preventDefault();
      cancel();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [waiting]);

  async function start() {
    const mine = ++attempt.current;
    const current = () => attempt.current === mine;
    onStart?.();
    setStep({ kind: 'starting' });
    let answer: DeviceLogin;
    try {
      answer = await startDeviceLogin();
    } catch {
      if (current()) setStep({ kind: 'idle', error: 'connection' });
      return;
    }
    if (!current()) return;
    if (!offersOnlyServiceSite(answer)) {
      setStep({ kind: 'idle', error: 'connection' });
      return;
    }
    setStep({ kind: 'waiting', login: answer, browserFailed: false });
    try {
      await openUrl(answer.verification_uri_complete);
    } catch {
      // The code and its QR code still let the player approve from another device.
      if (current()) setStep({ kind: 'waiting', login: answer, browserFailed: true });
    }
  }

  function cancel() {
    attempt.current += 1;
    setStep({ kind: 'idle' });
  }

  const opened = useOpenedNote();
  function reopen() {
    if (!login) return;
    openUrl(login.verification_uri_complete).then(opened.confirm, () => {});
  }

  return (
    <div className="stage flex h-full flex-col">
      <TitleBar onPeri>
        <LanguageSwitch tone="dark" className="mr-2" />
      </TitleBar>
      {banner && <div className="relative z-40 pt-1 empty:hidden">{banner}</div>}
      {/* Fixed shares: the showcase keeps its width whatever the left column holds. */}
      <div
        data-toy-clip=""
        className="grid min-h-0 flex-1 grid-cols-[minmax(0,1fr)_minmax(0,1.05fr)] items-center gap-10 px-12 pb-8"
      >
        <section className="rise max-w-[32rem] text-night-950">
          {login ? (
            <Waiting
              login={login}
              browserFailed={step.kind === 'waiting' && step.browserFailed}
              openedNote={opened.note}
              onReopen={reopen}
              onCancel={cancel}
            />
          ) : (
            <Welcome
              starting={step.kind === 'starting'}
              error={step.kind === 'idle' ? step.error : undefined}
              sessionEnded={sessionEnded && keyring.state === 'ready'}
              onStart={() => void start()}
              held={keyringBlocksSignIn(keyring.state)}
            />
          )}
          <KeyringNotice state={keyring.state} onRetry={keyring.onRetry} />
        </section>
        <GameShowcase items={GAMES} className="h-[min(74vh,700px)]" />
      </div>
    </div>
  );
}

interface WelcomeProps {
  starting: boolean;
  error: SignInError | undefined;
  sessionEnded: boolean;
  onStart: () => void;
  /** No sign-in can start: its token would have nowhere to go. */
  held: boolean;
}

function Welcome(props: WelcomeProps) {
  const { t } = useT();
  const host = SERVICE_HOST_NAME;
  return (
    <>
      <h1 className={HEADLINE}>{t('Tes serveurs, sur ton PC.', 'Your servers, on your PC.')}</h1>
      <p className={`mt-6 ${LEAD}`}>
        {t(
          'Connecte ton compte Velto pour retrouver tes serveurs de jeu, leur état et leurs adresses.',
          'Connect your Velto account to see your game servers, their status and their addresses.',
        )}
      </p>
      {props.sessionEnded && !props.error && (
        <p role="status" className="mt-5 text-[15px] font-semibold">
          {t('Ta session a expiré, reconnecte-toi.', 'Your session has ended, sign in again.')}
        </p>
      )}
      {props.error && (
        <p role="alert" className="mt-5 text-[15px] font-semibold">
          {props.error === 'connection'
            ? t(
                `Impossible de joindre ${host}. Vérifie ta connexion puis réessaie.`,
                `Can't reach ${host}. Check your connection and try again.`,
              )
            : t('Le code a expiré. Relance la connexion.', 'The code has expired. Start the sign-in again.')}
        </p>
      )}
      <button
        type="button"
        disabled={props.starting || props.held}
        onClick={props.onStart}
        className="mt-9 inline-flex items-center gap-3 rounded-full bg-night-950 px-7 py-4 text-[15px] font-semibold text-white transition-colors hover:bg-night-800 disabled:opacity-70"
      >
        <Icons.Discord className="size-5 text-peri-300" />
        {props.starting ? t('Ouverture…', 'Opening…') : t('Se connecter avec Discord', 'Sign in with Discord')}
      </button>
      <p className="mt-5 max-w-[24rem] text-sm text-night-800">
        {t(
          `La connexion se fait sur ${host}, dans ton navigateur. L'app ne voit jamais ton mot de passe.`,
          `You sign in on ${host}, in your browser. The app never sees your password.`,
        )}
      </p>
    </>
  );
}

interface WaitingProps {
  login: DeviceLogin;
  browserFailed: boolean;
  openedNote: string | null;
  onReopen: () => void;
  onCancel: () => void;
}

function Waiting(props: WaitingProps) {
  const { t } = useT();
  const host = SERVICE_HOST_NAME;
  const address = props.login.verification_uri;
  return (
    <>
      <h1 className={WAITING_HEADLINE}>{t('Valide dans ton navigateur.', 'Approve in your browser.')}</h1>
      <p className={`mt-4 ${LEAD}`} role={props.browserFailed ? 'alert' : undefined}>
        {props.browserFailed
          ? t(
              `Impossible d'ouvrir le navigateur : scanne le code ou ouvre ${address}`,
              `Couldn't open the browser: scan the code or open ${address}`,
            )
          : t(
              `Une page ${host} vient de s'ouvrir. Vérifie qu'elle affiche ce code, connecte-toi avec Discord et autorise l'app.`,
              `A ${host} page just opened. Check that it shows this code, sign in with Discord and allow the app.`,
            )}
      </p>
      <div className="mt-5">
        <UserCode code={props.login.user_code} />
      </div>
      {/* The buttons sit beside the QR code rather than below it: the step then fits the window. */}
      <div className="mt-5 flex items-center gap-6">
        <Suspense fallback={<div style={{ width: QR_SIZE_PX, height: QR_SIZE_PX }} className="shrink-0" />}>
          <QrCode
            text={props.login.verification_uri_complete}
            label={t('Code QR de la page de validation', 'QR code of the approval page')}
          />
        </Suspense>
        <div className="flex min-w-0 flex-col items-start gap-3">
          <CopyCodeButton code={props.login.user_code} />
          <p className="flex items-center gap-3 text-[15px] font-semibold">
            <span className="relative flex size-2.5 shrink-0" aria-hidden="true">
              <span className="absolute inset-0 animate-ping rounded-full bg-night-950/40" />
              <span className="relative size-2.5 rounded-full bg-night-950" />
            </span>
            {t('En attente de validation…', 'Waiting for approval…')}
          </p>
          <div className="flex flex-wrap items-center gap-x-5 gap-y-1 text-sm">
            <button
              type="button"
              onClick={props.onReopen}
              className="inline-flex items-center gap-1 font-semibold underline-offset-4 hover:underline"
            >
              {t('Rouvrir la page', 'Reopen the page')} <Icons.External className="size-4" />
            </button>
            <button
              type="button"
              onClick={props.onCancel}
              className="text-night-800 underline-offset-4 hover:text-night-950 hover:underline"
            >
              {t('Annuler', 'Cancel')}
            </button>
            <span role="status" className="basis-full text-night-950/75">
              {props.openedNote}
            </span>
          </div>
        </div>
      </div>
    </>
  );
}
