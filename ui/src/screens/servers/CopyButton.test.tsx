import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LangProvider } from '../../i18n';
import { COPY_FEEDBACK_MS, CopyButton } from './CopyButton';

// jsdom has no system clipboard; this one records what was written and can refuse.
const writeText = vi.fn<(text: string) => Promise<void>>();
Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });

function renderButton(lang: 'fr' | 'en' = 'fr') {
  localStorage.setItem('velto.lang', lang);
  return render(
    <LangProvider>
      <CopyButton value="mc.example.test:25565" serverName="Survie entre potes" />
    </LangProvider>,
  );
}

const label = () => screen.getByRole('button').getAttribute('aria-label');
const click = () => act(async () => fireEvent.click(screen.getByRole('button')));
const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

beforeEach(() => {
  vi.useFakeTimers();
  writeText.mockReset().mockResolvedValue(undefined);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('CopyButton', () => {
  it('copies the value and shows the check mark for 1400 ms', async () => {
    renderButton();
    expect(label()).toBe("Copier l'adresse de Survie entre potes");
    await click();
    expect(writeText).toHaveBeenCalledWith('mc.example.test:25565');
    expect(label()).toBe('Copié');
    await wait(COPY_FEEDBACK_MS - 1);
    expect(label()).toBe('Copié');
    await wait(1);
    expect(label()).toBe("Copier l'adresse de Survie entre potes");
  });

  it('a second click copies again without lengthening the feedback', async () => {
    renderButton('en');
    await click();
    await wait(1000);
    await click();
    expect(writeText).toHaveBeenCalledTimes(2);
    await wait(COPY_FEEDBACK_MS - 1000);
    expect(label()).toBe('Copy the address of Survie entre potes');
  });

  it('a refused write leaves the button as it was', async () => {
    writeText.mockRejectedValue(new DOMException('denied', 'NotAllowedError'));
    renderButton('en');
    await click();
    expect(label()).toBe('Copy the address of Survie entre potes');
  });

  it('going away while the mark shows leaves no timer behind', async () => {
    const { unmount } = renderButton();
    const before = vi.getTimerCount();
    await click();
    expect(vi.getTimerCount()).toBe(before + 1);
    unmount();
    expect(vi.getTimerCount()).toBe(before);
  });
});
