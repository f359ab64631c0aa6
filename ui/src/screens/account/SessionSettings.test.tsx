import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installHostStandIn } from '../../testing/hostStandIn';
import * as Command from '../../host/commands';

// The account screen's session switches: their defaults, what they store, what they ask of the
// host, and that a new page reads them back; and the line about the panel's icon.

const host = installHostStandIn();

// A fresh page: the modules, and with them the switches' state, load anew.
// The root tells the host the background choice as the page starts; the screen shows its answer.
async function openPage() {
  vi.resetModules();
  const [{ SessionSettings }, { LangProvider }, { useBackgroundMode }] = await Promise.all([
    import('./SessionSettings'),
    import('../../i18n'),
    import('../../session/useBackgroundMode'),
  ]);
  function Root() {
    useBackgroundMode(null);
    return <SessionSettings />;
  }
  await act(async () => {
    render(
      <LangProvider>
        <Root />
      </LangProvider>,
    );
  });
}

const notifySwitch = () => screen.getByRole('switch', { name: 'Notifications de statut' });
const autostartSwitch = () => screen.getByRole('switch', { name: 'Lancer avec ma session' });
const backgroundSwitch = () => screen.getByRole('switch', { name: 'Garder Velto en arrière-plan à la fermeture' });
const checked = (element: HTMLElement) => element.getAttribute('aria-checked');
const backgroundChoices = () =>
  host.calls.filter((call) => call.command === Command.BackgroundSet).map((call) => call.args?.on);
const NO_ICON_LINE =
  'Le tableau de bord de ce bureau n’affiche pas d’icône : F3 ou « velto-desktop --toggle » ramène la fenêtre.';
const autostartCalls = () => host.calls.filter((call) => call.command.startsWith('plugin:autostart|')).map((call) => call.command);

async function click(element: HTMLElement) {
  await act(async () => {
    fireEvent.click(element);
  });
}

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('velto.lang', 'fr');
  host.calls.length = 0;
  host.failing.clear();
  host.autostart = false;
  host.panel = true;
  host.quit = false;
});
afterEach(cleanup);

describe('session switches', () => {
  it('start with notifications on and the session start off', async () => {
    await openPage();
    expect(checked(notifySwitch())).toBe('true');
    expect(checked(autostartSwitch())).toBe('false');
    expect(autostartCalls()).toEqual([]);
  });

  it('keep their choices in page storage, read again by the next page', async () => {
    await openPage();
    await click(notifySwitch());
    await click(autostartSwitch());
    expect(checked(notifySwitch())).toBe('false');
    expect(checked(autostartSwitch())).toBe('true');
    expect(localStorage.getItem('velto.notify')).toBe('off');
    expect(localStorage.getItem('velto.autostart')).toBe('on');
    expect(autostartCalls()).toEqual([Command.AutostartEnable]);
    expect(host.autostart).toBe(true);

    cleanup();
    await openPage();
    expect(checked(notifySwitch())).toBe('false');
    expect(checked(autostartSwitch())).toBe('true');

    await click(autostartSwitch());
    await click(notifySwitch());
    expect(autostartCalls()).toEqual([Command.AutostartEnable, Command.AutostartDisable]);
    expect(host.autostart).toBe(false);
    expect(localStorage.getItem('velto.autostart')).toBe('off');
    expect(localStorage.getItem('velto.notify')).toBe('on');
  });

  it('keeps the session start as it was when the host cannot write the entry, and says so', async () => {
    host.failing.set(Command.AutostartEnable, 'cannot create /home/x/.config/autostart: Permission denied');
    await openPage();
    await click(autostartSwitch());
    expect(checked(autostartSwitch())).toBe('false');
    expect(localStorage.getItem('velto.autostart')).toBeNull();
    expect(screen.getByText('Impossible de modifier ce réglage.')).toBeTruthy();
    // The host's own text is not the user's to read.
    expect(document.body.textContent).not.toContain('Permission denied');

    host.failing.clear();
    await click(autostartSwitch());
    expect(checked(autostartSwitch())).toBe('true');
    expect(screen.queryByText('Impossible de modifier ce réglage.')).toBeNull();
  });
});

describe('running on when the window closes', () => {
  it('is off by default; the host hears the choice at start and at each change, and the next page reads it back', async () => {
    await openPage();
    expect(checked(backgroundSwitch())).toBe('false');
    expect(screen.getByText('Fermer la fenêtre quitte Velto.')).toBeTruthy();
    expect(backgroundChoices()).toEqual([false]);

    await click(backgroundSwitch());
    expect(checked(backgroundSwitch())).toBe('true');
    expect(localStorage.getItem('velto.background')).toBe('on');
    expect(backgroundChoices()).toEqual([false, true]);
    expect(screen.getByText('Fermer la fenêtre la cache ; l’icône du tableau de bord la rouvre.')).toBeTruthy();
    expect(screen.queryByText(NO_ICON_LINE)).toBeNull();

    cleanup();
    host.calls.length = 0;
    await openPage();
    expect(checked(backgroundSwitch())).toBe('true');
    expect(backgroundChoices()).toEqual([true]);
  });

  it('sends the menu in the page language, without servers while none is loaded', async () => {
    await openPage();
    const [sent] = host.calls.filter((call) => call.command === Command.BackgroundSet);
    expect(sent?.args).toEqual({
      on: false,
      menu: { servers: [], copyAddress: "Copier l'adresse", toggle: 'Afficher / masquer', quit: 'Quitter Velto' },
    });
  });

  it('says how to bring the window back where the panel shows no icon', async () => {
    host.panel = false;
    await openPage();
    expect(screen.getByText(NO_ICON_LINE)).toBeTruthy();
    await click(backgroundSwitch());
    expect(screen.getByText(NO_ICON_LINE)).toBeTruthy();
  });

  it('ends the program from its button', async () => {
    await openPage();
    expect(host.quit).toBe(false);
    await click(screen.getByRole('button', { name: 'Quitter Velto' }));
    expect(host.quit).toBe(true);
  });
});
