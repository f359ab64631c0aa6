import type { FailureCause, UpdateState } from './state';

/** The text chooser of the language context: French first, English second. */
export type TextChooser = (fr: string, en: string) => string;

/** The banner's line, or null when the banner stays hidden. */
export function bannerText(state: UpdateState, t: TextChooser): string | null {
  switch (state.step) {
    case 'ready':
      return t(`Version ${state.version} disponible`, `Version ${state.version} is out`);
    case 'failed':
      if (state.cause === 'cancelled') return t('Mise à jour annulée.', 'Update cancelled.');
      return t('La mise à jour a échoué.', 'The update failed.');
    case 'restartFailed':
      return t(
        "La mise à jour est installée, mais Velto n'a pas pu redémarrer : relance-le.",
        "The update is installed, but Velto couldn't restart: start it again.",
      );
    case 'installing':
      if (state.percent === 100) return t('Redémarrage…', 'Restarting…');
      if (state.percent === null) return t('Mise à jour… ', 'Updating… ');
      return t(`Mise à jour… ${state.percent} %`, `Updating… ${state.percent}%`);
    default:
      return null;
  }
}

/** The banner's button, shown only when there is something to install. */
export function bannerButton(state: UpdateState, t: TextChooser): string | null {
  if (state.step === 'ready') return installButton(state, t);
  if (state.step === 'failed') return t('Réessayer', 'Retry');
  return null;
}

/** The button that installs a release, or sends the player to download it. */
export function installButton(state: UpdateState, t: TextChooser): string {
  return state.step === 'ready' && state.downloadOnly ? t('Télécharger', 'Download') : t('Mettre à jour', 'Update');
}

const CAUSE_LINES: Record<Exclude<FailureCause, 'cancelled'>, [fr: string, en: string]> = {
  signature: ["La signature de la mise à jour n'est pas valide.", "The update's signature is not valid."],
  download: ['Le téléchargement a échoué. Vérifie ta connexion.', 'The download failed. Check your connection.'],
  permission: ["L'installation n'a pas été autorisée.", 'The installation was not allowed.'],
  disk: ["Pas assez d'espace disque.", 'Not enough disk space.'],
};

/** The banner's second line after a failed installation: why, when it is known. */
export function failureLine(state: UpdateState, t: TextChooser): string | null {
  // A cancelled attempt says so in its first line already.
  if (state.step !== 'failed' || !state.cause || state.cause === 'cancelled') return null;
  const [fr, en] = CAUSE_LINES[state.cause];
  return t(fr, en);
}

/** The account screen's status line under the version; null in "idle". */
export function statusLine(state: UpdateState, t: TextChooser): string | null {
  switch (state.step) {
    case 'checking':
      return t('Recherche…', 'Checking…');
    case 'uptodate':
      return t('À jour', 'Up to date');
    case 'unreachable':
      return t('Impossible de vérifier', "Couldn't check");
    case 'ready':
      return t(`${state.version} disponible`, `${state.version} is out`);
    case 'installing':
      return t('Installation…', 'Installing…');
    case 'failed':
      return t('Échec de la mise à jour', 'Update failed');
    case 'restartFailed':
      return t('Installée : relance Velto', 'Installed: start Velto again');
    case 'idle':
      return null;
  }
}

export function canInstall(state: UpdateState): boolean {
  return state.step === 'ready' || state.step === 'failed';
}

/** Whether checking is pointless now; after a failed restart, until the player restarts. */
export function isBusy(state: UpdateState): boolean {
  return state.step === 'checking' || state.step === 'installing' || state.step === 'restartFailed';
}
