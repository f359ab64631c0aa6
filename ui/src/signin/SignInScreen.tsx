import { useEffect, useRef, useState } from 'react';
import { openUrl, startDeviceLogin } from '../api/operations';
import type { DeviceLogin } from '../api/records';
import { SERVICE_HOST_NAME } from '../api/site';
import { Icons } from '../frame/Icons';
import { TitleBar } from '../frame/TitleBar';
import { LanguageSwitch } from '../i18n/LanguageSwitch';
import { useT } from '../i18n/LangProvider';
import { GameShowcase } from '../toys';
import { startPolling } from './devicePolling';
import { GAMES } from './games';
import { UserCode } from './UserCode';

type SignInError = 'connection' | 'expired';

type Step =
  | { kind: 'idle'; error?: SignInError }
  | { kind: 'starting' }
  | { kind: 'waiting'; login: DeviceLogin };

export interface SignInScreenProps {
  onToken: (token: string) => Promise<void>;
}

const HEADLINE = 'text-[clamp(3rem,6.4vw,6rem)] leading-[0.92] font-black';
const LEAD = 'mt-6 max-w-[28rem] text-lg leading-snug text-night-950/75';

export function SignInScreen({ onToken }: SignInScreenProps) {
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
    });
  }, [login]);

  async function start() {
    const mine = ++attempt.current;
    const current = () => attempt.current === mine;
    setStep({ kind: 'starting' });
    try {
      const answer = await startDeviceLogin();
      if (!current()) return;
      setStep({ kind: 'waiting', login: answer });
      await openUrl(answer.verification_uri_complete);
    } catch {
      if (current()) setStep({ kind: 'idle', error: 'connection' });
    }
  }

  function cancel() {
    attempt.current += 1;
    setStep({ kind: 'idle' });
  }

  function reopen() {
    if (login) openUrl(login.verification_uri_complete).catch(() => {});
  }

  return (
    <div className="stage flex h-full flex-col">
      <TitleBar onPeri>
        <LanguageSwitch tone="dark" className="mr-2" />
      </TitleBar>
      <div className="grid min-h-0 flex-1 grid-cols-[1fr_1.05fr] items-center gap-10 px-12 pb-8">
        <section className="rise max-w-[32rem] text-night-950">
          {login ? (
            <Waiting login={login} onReopen={reopen} onCancel={cancel} />
          ) : (
            <Welcome
              starting={step.kind === 'starting'}
              error={step.kind === 'idle' ? step.error : undefined}
              onStart={start}
            />
          )}
        </section>
        <GameShowcase items={GAMES} className="h-[min(74vh,700px)]" />
      </div>
    </div>
  );
}

function Welcome(props: { starting: boolean; error: SignInError | undefined; onStart: () => void }) {
  const { t } = useT();
  const host = SERVICE_HOST_NAME;
  return (
    <>
      <h1 className={HEADLINE}>{t('Tes serveurs, sur ton PC.', 'Your servers, on your PC.')}</h1>
      <p className={LEAD}>
        {t(
          'Connecte ton compte Velto pour retrouver tes serveurs de jeu, leur état et leurs adresses.',
          'Connect your Velto account to see your game servers, their status and their addresses.',
        )}
      </p>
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
        disabled={props.starting}
        onClick={props.onStart}
        className="mt-9 inline-flex items-center gap-3 rounded-full bg-night-950 px-7 py-4 text-[15px] font-semibold text-white transition-colors hover:bg-night-800 disabled:opacity-70"
      >
        <Icons.Discord className="size-5 text-peri-300" />
        {props.starting ? t('Ouverture…', 'Opening…') : t('Se connecter avec Discord', 'Sign in with Discord')}
      </button>
      <p className="mt-5 max-w-[24rem] text-sm text-night-950/60">
        {t(
          `La connexion se fait sur ${host}, dans ton navigateur. L'app ne voit jamais ton mot de passe.`,
          `You sign in on ${host}, in your browser. The app never sees your password.`,
        )}
      </p>
    </>
  );
}

function Waiting(props: { login: DeviceLogin; onReopen: () => void; onCancel: () => void }) {
  const { t } = useT();
  const host = SERVICE_HOST_NAME;
  return (
    <>
      <h1 className={HEADLINE}>{t('Valide dans ton navigateur.', 'Approve in your browser.')}</h1>
      <p className={LEAD}>
        {t(
          `Une page ${host} vient de s'ouvrir. Vérifie qu'elle affiche ce code, connecte-toi avec Discord et autorise l'app.`,
          `A ${host} page just opened. Check that it shows this code, sign in with Discord and allow the app.`,
        )}
      </p>
      <div className="mt-8">
        <UserCode code={props.login.user_code} />
      </div>
      <p className="mt-8 flex items-center gap-3 text-[15px] font-semibold">
        <span className="relative flex size-2.5" aria-hidden="true">
          <span className="absolute inset-0 animate-ping rounded-full bg-night-950/40" />
          <span className="relative size-2.5 rounded-full bg-night-950" />
        </span>
        {t('En attente de validation…', 'Waiting for approval…')}
      </p>
      <div className="mt-8 flex items-center gap-5 text-sm">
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
          className="text-night-950/60 underline-offset-4 hover:text-night-950 hover:underline"
        >
          {t('Annuler', 'Cancel')}
        </button>
      </div>
    </>
  );
}
