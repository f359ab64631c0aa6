import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LangProvider } from '../i18n';
import type { Lang } from '../i18n';
import { usePeriodicCheck } from './hooks';
import { updateStore } from './state';
import type { FailureCause, UpdateState } from './state';
import { UpdateBanner } from './UpdateBanner';
import { UpdateStatus } from './UpdateStatus';

function renderIn(lang: Lang, ui: React.ReactNode) {
  localStorage.setItem('velto.lang', lang);
  return render(<LangProvider>{ui}</LangProvider>);
}

function show(state: UpdateState) {
  act(() => updateStore.setState(state));
}

beforeEach(() => {
  updateStore.setState({ step: 'idle' });
  updateStore.pendingUpdate = null;
});

afterEach(() => {
  cleanup();
  localStorage.clear();
  vi.useRealTimers();
});

const installing = (percent: number | null): UpdateState => ({ step: 'installing', version: '0.3.0', percent });

describe('UpdateBanner', () => {
  it.each<[Lang, UpdateState, string, string | null]>([
    ['fr', { step: 'ready', version: '0.3.0' }, 'Version 0.3.0 disponible', 'Mettre à jour'],
    ['en', { step: 'ready', version: '0.3.0' }, 'Version 0.3.0 is out', 'Update'],
    ['fr', { step: 'failed', version: '0.3.0' }, 'La mise à jour a échoué.', 'Réessayer'],
    ['en', { step: 'failed', version: '0.3.0' }, 'The update failed.', 'Retry'],
    ['fr', { step: 'failed', version: '0.3.0', cause: 'cancelled' }, 'Mise à jour annulée.', 'Réessayer'],
    ['en', { step: 'failed', version: '0.3.0', cause: 'cancelled' }, 'Update cancelled.', 'Retry'],
    ['fr', installing(42), 'Mise à jour… 42 %', null],
    ['en', installing(42), 'Updating… 42%', null],
    ['fr', installing(null), 'Mise à jour… ', null],
    ['en', installing(null), 'Updating… ', null],
    ['fr', installing(100), 'Redémarrage…', null],
    ['en', installing(100), 'Restarting…', null],
    ['fr', { step: 'ready', version: '0.3.0', downloadOnly: true }, 'Version 0.3.0 disponible', 'Télécharger'],
    ['en', { step: 'ready', version: '0.3.0', downloadOnly: true }, 'Version 0.3.0 is out', 'Download'],
    [
      'fr',
      { step: 'restartFailed', version: '0.3.0' },
      "La mise à jour est installée, mais Velto n'a pas pu redémarrer : relance-le.",
      null,
    ],
    [
      'en',
      { step: 'restartFailed', version: '0.3.0' },
      "The update is installed, but Velto couldn't restart: start it again.",
      null,
    ],
  ])('%s %j', (lang, state, text, button) => {
    renderIn(lang, <UpdateBanner />);
    show(state);
    const banner = screen.getByRole('status');
    // The exact text, trailing space included.
    expect(banner.querySelector('p')?.textContent).toBe(text);
    const buttons = screen.queryAllByRole('button').map((element) => element.textContent);
    expect(buttons).toEqual(button === null ? [] : [button]);
  });

  it.each<[Lang, UpdateState['step'], FailureCause | undefined, string | null]>([
    ['fr', 'failed', 'signature', "La signature de la mise à jour n'est pas valide."],
    ['en', 'failed', 'signature', "The update's signature is not valid."],
    ['fr', 'failed', 'download', 'Le téléchargement a échoué. Vérifie ta connexion.'],
    ['en', 'failed', 'download', 'The download failed. Check your connection.'],
    ['fr', 'failed', 'permission', "L'installation n'a pas été autorisée."],
    ['en', 'failed', 'permission', 'The installation was not allowed.'],
    ['fr', 'failed', 'disk', "Pas assez d'espace disque."],
    ['en', 'failed', 'disk', 'Not enough disk space.'],
    ['fr', 'failed', undefined, null],
    ['en', 'failed', 'cancelled', null],
  ])('%s: a failure caused by %s says why in one line under the text', (lang, _step, cause, line) => {
    renderIn(lang, <UpdateBanner vertical />);
    show(cause ? { step: 'failed', version: '0.3.0', cause } : { step: 'failed', version: '0.3.0' });
    const lines = [...screen.getByRole('status').querySelectorAll('p')].map((p) => p.textContent);
    expect(lines).toEqual(line === null ? [lines[0]] : [lines[0], line]);
  });

  it.each<UpdateState>([{ step: 'idle' }, { step: 'checking' }, { step: 'uptodate' }, { step: 'unreachable' }])(
    'stays hidden in %j',
    (state) => {
      renderIn('fr', <UpdateBanner vertical />);
      show(state);
      expect(screen.queryByRole('status')).toBeNull();
    },
  );

  it('draws the known percentage as the bar width and pulses while it is unknown', () => {
    renderIn('fr', <UpdateBanner />);
    show(installing(67));
    const bar = screen.getByRole('progressbar');
    expect(bar.getAttribute('aria-valuenow')).toBe('67');
    expect((bar.firstElementChild as HTMLElement).style.width).toBe('67%');

    show(installing(null));
    expect(bar.hasAttribute('aria-valuenow')).toBe(false);
    expect(bar.firstElementChild?.className).toContain('animate-pulse');
  });

  it('its button starts the installation', () => {
    renderIn('en', <UpdateBanner />);
    show({ step: 'ready', version: '0.3.0' });
    const seen: string[] = [];
    const stop = updateStore.subscribe(() => seen.push(updateStore.getState().step));
    fireEvent.click(screen.getByRole('button', { name: 'Update' }));
    stop();
    // This preview page has no release object to install, so the attempt ends as failed.
    expect(seen).toEqual(['installing', 'failed']);
    expect(screen.getByRole('button', { name: 'Retry' })).toBeTruthy();
  });
});

describe('UpdateStatus', () => {
  it.each<[Lang, UpdateState, string | null, 'ok' | 'muted' | null, string, boolean]>([
    ['fr', { step: 'idle' }, null, null, 'Rechercher les mises à jour', false],
    ['fr', { step: 'checking' }, 'Recherche…', 'muted', 'Rechercher les mises à jour', true],
    ['en', { step: 'checking' }, 'Checking…', 'muted', 'Check for updates', true],
    ['fr', { step: 'uptodate' }, 'À jour', 'ok', 'Rechercher les mises à jour', false],
    ['en', { step: 'unreachable' }, "Couldn't check", 'muted', 'Check for updates', false],
    ['fr', { step: 'ready', version: '0.3.0' }, '0.3.0 disponible', 'ok', 'Mettre à jour', false],
    ['en', { step: 'ready', version: '0.3.0' }, '0.3.0 is out', 'ok', 'Update', false],
    ['fr', { step: 'ready', version: '0.3.0', downloadOnly: true }, '0.3.0 disponible', 'ok', 'Télécharger', false],
    ['fr', installing(10), 'Installation…', 'muted', 'Rechercher les mises à jour', true],
    ['en', { step: 'failed', version: '0.3.0' }, 'Update failed', 'muted', 'Update', false],
    ['fr', { step: 'failed', version: '0.3.0' }, 'Échec de la mise à jour', 'muted', 'Mettre à jour', false],
    ['fr', { step: 'restartFailed', version: '0.3.0' }, 'Installée : relance Velto', 'muted', 'Rechercher les mises à jour', true],
    ['en', { step: 'restartFailed', version: '0.3.0' }, 'Installed: start Velto again', 'muted', 'Check for updates', true],
  ])('%s %j', (lang, state, line, tone, button, disabled) => {
    const { container } = renderIn(lang, <UpdateStatus version="0.2.3" />);
    show(state);
    const paragraphs = container.querySelectorAll('p');
    expect(paragraphs[0]?.textContent).toBe('0.2.3');
    expect(paragraphs[1]?.textContent ?? null).toBe(line);
    expect(paragraphs[1]?.getAttribute('data-tone') ?? null).toBe(tone);
    const element = screen.getByRole<HTMLButtonElement>('button');
    expect([element.textContent, element.disabled]).toEqual([button, disabled]);
  });

  it('a manual check in the preview reports "À jour"', async () => {
    renderIn('fr', <UpdateStatus version="dev" />);
    fireEvent.click(screen.getByRole('button', { name: 'Rechercher les mises à jour' }));
    expect(await screen.findByText('À jour')).toBeTruthy();
  });
});

describe('usePeriodicCheck', () => {
  function Checker({ check }: { check: () => void }) {
    usePeriodicCheck(check, 3_600_000);
    return null;
  }

  it('checks at mount, every hour after, and never once unmounted', () => {
    vi.useFakeTimers();
    const check = vi.fn();
    const { unmount } = render(<Checker check={check} />);
    expect(check).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(3_599_999);
    expect(check).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1);
    expect(check).toHaveBeenCalledTimes(2);
    vi.advanceTimersByTime(3_600_000);
    expect(check).toHaveBeenCalledTimes(3);
    unmount();
    vi.advanceTimersByTime(10 * 3_600_000);
    expect(check).toHaveBeenCalledTimes(3);
  });
});
