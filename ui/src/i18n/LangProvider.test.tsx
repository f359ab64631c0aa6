import { act, cleanup, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { formatDate } from './formatDate';
import { LangProvider, useT } from './LangProvider';
import { LanguageSwitch } from './LanguageSwitch';

beforeEach(() => {
  localStorage.clear();
  document.documentElement.lang = 'fr';
});
afterEach(cleanup);

function Greeting() {
  const { t, locale } = useT();
  return (
    <p>
      {t('Bonjour', 'Hello')} {locale}
    </p>
  );
}

describe('LangProvider', () => {
  it('t picks the text of the current language, and the switch changes it, stores it and marks the document', () => {
    localStorage.setItem('velto.lang', 'fr');
    render(
      <LangProvider>
        <Greeting />
        <LanguageSwitch />
      </LangProvider>,
    );
    expect(screen.getByText('Bonjour fr-FR')).toBeTruthy();
    expect(screen.getByRole('group', { name: 'Langue' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'FR' }).getAttribute('aria-pressed')).toBe('true');

    fireEvent.click(screen.getByRole('button', { name: 'EN' }));
    expect(screen.getByText('Hello en-IE')).toBeTruthy();
    expect(screen.getByRole('group', { name: 'Language' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'EN' }).getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByRole('button', { name: 'EN' }).getAttribute('lang')).toBe('en');
    expect(localStorage.getItem('velto.lang')).toBe('en');
    expect(document.documentElement.lang).toBe('en');
  });

  it('marks the document with the language shown from the first render', () => {
    localStorage.setItem('velto.lang', 'en');
    render(
      <LangProvider>
        <Greeting />
      </LangProvider>,
    );
    expect(document.documentElement.lang).toBe('en');
  });

  it('useT outside the provider throws', () => {
    const silence = console.error;
    console.error = () => {};
    try {
      expect(() => renderHook(() => useT())).toThrow('useT outside LangProvider');
    } finally {
      console.error = silence;
    }
  });

  it('setLang needs no reload to reach every consumer', () => {
    localStorage.setItem('velto.lang', 'en');
    const { result } = renderHook(() => useT(), { wrapper: LangProvider });
    act(() => result.current.setLang('fr'));
    expect(result.current.t('un', 'one')).toBe('un');
    expect(result.current.locale).toBe('fr-FR');
  });
});

describe('formatDate', () => {
  it('runs west of UTC in these tests', () => {
    expect(new Date('2027-01-14T00:00:00.000Z').getTimezoneOffset()).toBeGreaterThan(0);
  });

  it.each([
    ['2027-01-14T00:00:00.000Z', 'fr-FR', '13 janvier 2027'],
    ['2027-01-14T00:00:00.000Z', 'en-IE', '13 January 2027'],
    ['2027-01-14T12:00:00.000Z', 'fr-FR', '14 janvier 2027'],
    ['2026-11-08T14:20:00.000Z', 'en-IE', '8 November 2026'],
  ])('%s in %s is %s in local time', (iso, locale, expected) => {
    expect(formatDate(iso, locale).replace(/\u00a0/g, ' ')).toBe(expected);
  });

  it.each(['fr-FR', 'en-IE'])('keeps a %s date on one line: its spaces do not break', (locale) => {
    const date = formatDate('2027-01-14T12:00:00.000Z', locale);
    expect(date).not.toMatch(/\s(?<!\u00a0)/);
    expect(date.split('\u00a0')).toHaveLength(3);
  });
});
