import { cleanup, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installHostStandIn } from '../testing/hostStandIn';
import * as Command from '../host/commands';

// The title bar's key cap names the trigger the desktop bound the window toggle to; without one,
// F3 works only while the window is active, and the cap's tooltip says so and how to get more.
// The page decides host or preview mode when its modules load: each case loads them afresh.

const EVERYWHERE = (key: string) => `${key} shows or hides Velto`;
const WINDOW_ONLY = 'F3 shows or hides Velto while its window is active — to use it anywhere, bind “velto-desktop --toggle” to a key';

afterEach(() => {
  cleanup();
  delete window.__veltoHost;
  vi.resetModules();
});

async function renderTitleBar(lang = 'en') {
  const { TitleBar } = await import('./TitleBar');
  const { LangProvider } = await import('../i18n');
  localStorage.setItem('velto.lang', lang);
  render(
    <LangProvider>
      <TitleBar />
    </LangProvider>,
  );
}

const keyCap = () => document.querySelector('kbd')!;

describe('the key cap in host mode', () => {
  it.each([
    { answer: 'Ctrl+F3', shown: 'Ctrl+F3', title: EVERYWHERE('Ctrl+F3') },
    { answer: 'F3', shown: 'F3', title: EVERYWHERE('F3') },
    { answer: null, shown: 'F3', title: WINDOW_ONLY },
    { answer: '  ', shown: 'F3', title: WINDOW_ONLY },
  ])('host answers $answer: the cap reads $shown', async ({ answer, shown, title }) => {
    const host = installHostStandIn('https://velto.gg');
    host.shortcutTrigger = answer;
    await renderTitleBar();
    await waitFor(() => expect(host.calls.map((c) => c.command)).toContain(Command.ShortcutTrigger));
    await waitFor(() => expect(keyCap().title).toBe(title));
    expect(keyCap().textContent).toBe(shown);
  });

  it('speaks French too', async () => {
    const host = installHostStandIn('https://velto.gg');
    host.shortcutTrigger = null;
    await renderTitleBar('fr');
    await waitFor(() => expect(host.calls.map((c) => c.command)).toContain(Command.ShortcutTrigger));
    expect(keyCap().title).toBe('F3 affiche ou masque Velto quand la fenêtre est active — pour partout, lie « velto-desktop --toggle » à une touche');
  });

  it('shows the assigned trigger once the host answers, which may be late', async () => {
    const host = installHostStandIn('https://velto.gg');
    let answer: (trigger: string) => void = () => {};
    const original = host.onCommand;
    host.onCommand = (command, args) =>
      command === Command.ShortcutTrigger ? new Promise((resolve) => (answer = resolve)) : original(command, args);
    await renderTitleBar();
    expect(keyCap().textContent).toBe('F3');
    expect(keyCap().title).toBe(WINDOW_ONLY);
    answer('Super+F3');
    await waitFor(() => expect(keyCap().textContent).toBe('Super+F3'));
    expect(keyCap().title).toBe(EVERYWHERE('Super+F3'));
  });

  it('keeps F3 when the host refuses the question, and asks once for every title bar', async () => {
    const host = installHostStandIn('https://velto.gg');
    host.failing.set(Command.ShortcutTrigger, 'Command f3_trigger not allowed by ACL');
    await renderTitleBar();
    await renderTitleBar();
    await waitFor(() => expect(host.calls.map((c) => c.command)).toContain(Command.ShortcutTrigger));
    expect(host.calls.filter((c) => c.command === Command.ShortcutTrigger)).toHaveLength(1);
    expect([...document.querySelectorAll('kbd')].map((k) => k.textContent)).toEqual(['F3', 'F3']);
    expect([...document.querySelectorAll('kbd')].map((k) => k.title)).toEqual([WINDOW_ONLY, WINDOW_ONLY]);
  });
});

it('in preview the cap reads F3, which works only while the page is active', async () => {
  await renderTitleBar();
  expect(keyCap().textContent).toBe('F3');
  expect(screen.getByTitle(WINDOW_ONLY)).toBe(keyCap());
});
