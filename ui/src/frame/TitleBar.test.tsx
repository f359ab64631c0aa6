import { cleanup, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installHostStandIn } from '../testing/hostStandIn';

// The title bar's key cap names the trigger the desktop bound the window toggle to. The page
// decides host or preview mode when its modules load: each case loads them afresh.

afterEach(() => {
  cleanup();
  delete window.__veltoHost;
  vi.resetModules();
});

async function renderTitleBar() {
  const { TitleBar } = await import('./TitleBar');
  const { LangProvider } = await import('../i18n');
  localStorage.setItem('velto.lang', 'en');
  render(
    <LangProvider>
      <TitleBar />
    </LangProvider>,
  );
}

const keyCap = () => document.querySelector('kbd')!;

describe('the key cap in host mode', () => {
  it.each([
    { answer: 'Ctrl+F3', shown: 'Ctrl+F3' },
    { answer: 'F3', shown: 'F3' },
    { answer: null, shown: 'F3' },
    { answer: '  ', shown: 'F3' },
  ])('host answers $answer: the cap reads $shown', async ({ answer, shown }) => {
    const host = installHostStandIn('https://velto.gg');
    host.shortcutTrigger = answer;
    await renderTitleBar();
    await waitFor(() => expect(host.calls.map((c) => c.command)).toContain('f3_trigger'));
    await waitFor(() => expect(keyCap().textContent).toBe(shown));
    expect(keyCap().title).toBe(`${shown} shows or hides Velto`);
  });

  it('shows the assigned trigger once the host answers, which may be late', async () => {
    const host = installHostStandIn('https://velto.gg');
    let answer: (trigger: string) => void = () => {};
    const original = host.onCommand;
    host.onCommand = (command, args) =>
      command === 'f3_trigger' ? new Promise((resolve) => (answer = resolve)) : original(command, args);
    await renderTitleBar();
    expect(keyCap().textContent).toBe('F3');
    answer('Super+F3');
    await waitFor(() => expect(keyCap().textContent).toBe('Super+F3'));
  });

  it('keeps F3 when the host refuses the question, and asks once for every title bar', async () => {
    const host = installHostStandIn('https://velto.gg');
    host.failing.set('f3_trigger', 'Command f3_trigger not allowed by ACL');
    await renderTitleBar();
    await renderTitleBar();
    await waitFor(() => expect(host.calls.map((c) => c.command)).toContain('f3_trigger'));
    expect(host.calls.filter((c) => c.command === 'f3_trigger')).toHaveLength(1);
    expect([...document.querySelectorAll('kbd')].map((k) => k.textContent)).toEqual(['F3', 'F3']);
  });
});

it('in preview the cap reads F3', async () => {
  await renderTitleBar();
  expect(keyCap().textContent).toBe('F3');
  expect(screen.getByTitle('F3 shows or hides Velto')).toBe(keyCap());
});
