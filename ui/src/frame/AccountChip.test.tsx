import { act, cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { reportRead } from '../api/reachability';
import { LangProvider } from '../i18n';
import { AccountChip } from './AccountChip';

const profile = { id: 'u1', name: 'Inès', image: null, verified: true, memberSince: '2026-11-08T14:20:00.000Z' };

afterEach(() => {
  cleanup();
  reportRead(true);
  localStorage.clear();
});

describe('AccountChip', () => {
  it.each([
    ['fr', 'Connecté', 'Hors ligne'],
    ['en', 'Signed in', 'Offline'],
  ])('%s: the dot and its word follow whether the last read reached the service', (lang, online, offline) => {
    localStorage.setItem('velto.lang', lang);
    const { container } = render(
      <LangProvider>
        <AccountChip profile={profile} onOpen={() => {}} />
      </LangProvider>,
    );
    const dot = () => container.querySelector('[data-dot]')?.getAttribute('data-dot');
    expect([dot(), container.textContent]).toEqual(['ok', `I${profile.name}${online}`]);
    act(() => reportRead(false));
    expect([dot(), container.textContent]).toEqual(['warn', `I${profile.name}${offline}`]);
    act(() => reportRead(true));
    expect(dot()).toBe('ok');
  });
});
