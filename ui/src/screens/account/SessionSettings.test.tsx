import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installHostStandIn } from '../../testing/hostStandIn';
import * as Command from '../../host/commands';

// The account screen's two session switches: their defaults, what they store, what they ask of
// the host, and that a new page reads them back.

const host = installHostStandIn();

// A fresh page: the modules, and with them the switches' state, load anew.
async function openPage() {
  vi.resetModules();
  const [{ SessionSettings }, { LangProvider }] = await Promise.all([import('./SessionSettings'), import('../../i18n')]);
  render(
    <LangProvider>
      <SessionSettings />
    </LangProvider>,
  );
}

const notifySwitch = () => screen.getByRole('switch', { name: 'Notifications de statut' });
const autostartSwitch = () => screen.getByRole('switch', { name: 'Lancer avec ma session' });
const checked = (element: HTMLElement) => element.getAttribute('aria-checked');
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
