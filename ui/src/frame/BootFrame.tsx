import { useT } from '../i18n/LangProvider';
import { keyringLine } from '../session/keyring';
import type { KeyringState } from '../session/keyring';
import { TitleBar } from './TitleBar';

// The frame while the session starts: the title bar and, while the stored token waits for the
// keyring's prompt, a line saying so (else the user sees only an empty window).
export function BootFrame({ keyring }: { keyring: KeyringState }) {
  const { t } = useT();
  const line = keyring === 'waiting' ? keyringLine(keyring) : null;
  return (
    <div className="flex h-full flex-col bg-night-950">
      <TitleBar />
      {line && (
        <div className="flex flex-1 items-center justify-center pb-11">
          <p role="status" data-keyring={keyring} className="text-[15px] font-semibold text-mist-300">
            {t(line.fr, line.en)}
          </p>
        </div>
      )}
    </div>
  );
}
