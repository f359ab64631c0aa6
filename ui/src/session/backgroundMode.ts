import { useSyncExternalStore } from 'react';
import { setBackground } from '../api/operations';
import type { GameServer } from '../api/records';
import type { BackgroundChoice } from '../host/service';
import type { Lang } from '../i18n';
import { serverStatus } from '../screens/servers/status';

// Running on when the window closes: what the page tells the host (the choice, and the status
// icon's menu in the page's language with the servers last loaded), and what the host answers
// (whether the desktop's panel shows the icon), which the account screen words.

type Texts = (fr: string, en: string) => string;

/** The status icon's menu: each server with its status, then the window's toggle and the quit. */
export function statusMenu(servers: readonly GameServer[], lang: Lang, t: Texts): BackgroundChoice['menu'] {
  return {
    servers: servers.map((server) => ({
      name: server.name,
      status: server.status,
      statusLabel: serverStatus(server.status, lang).label,
      address: server.address,
    })),
    copyAddress: t("Copier l'adresse", 'Copy the address'),
    toggle: t('Afficher / masquer', 'Show / hide'),
    quit: t('Quitter Velto', 'Quit Velto'),
  };
}

// Null until the host has answered once.
let panel: boolean | null = null;
const listeners = new Set<() => void>();

/** Sends the choice; the host's answer says whether the desktop's panel shows the icon. */
export function tellHost(choice: BackgroundChoice): Promise<void> {
  return setBackground(choice).then(
    (answer) => {
      if (answer.panel === panel) return;
      panel = answer.panel;
      for (const listener of [...listeners]) listener();
    },
    () => undefined, // a host without the service: nothing to tell the user
  );
}

/** Whether the desktop's panel shows the status icon; null while unknown. */
export function usePanelShowsIcon(): boolean | null {
  return useSyncExternalStore(
    (listener) => {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    () => panel,
    // A render at build time (the signed-out document's) reads the same value, at its start.
    () => panel,
  );
}
