import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { GameShowcase } from './GameShowcase';

const GAMES = [
  { slug: 'minecraft', name: 'Minecraft' },
  { slug: 'cs2', name: 'Counter-Strike 2' },
  { slug: 'rust', name: 'Rust' },
];

function activeName(): string | undefined {
  return screen.getAllByRole('tab').find((tab) => tab.getAttribute('aria-selected') === 'true')?.textContent ?? undefined;
}

function progressBars(container: HTMLElement): number {
  return container.querySelectorAll('[data-showcase-progress]').length;
}

function visibleAnchors(container: HTMLElement): string[] {
  return [...container.querySelectorAll<HTMLElement>('[data-toy-card]')]
    .filter((anchor) => !anchor.classList.contains('hidden'))
    .map((anchor) => anchor.dataset.toyCard ?? '');
}

function advance(ms: number): void {
  act(() => {
    vi.advanceTimersByTime(ms);
  });
}

// jsdom has no media queries; the showcase only asks for the reduced-motion preference.
function preferReducedMotion(reduce: boolean): void {
  window.matchMedia = ((query: string) => ({ matches: reduce && query === '(prefers-reduced-motion: reduce)' })) as never;
}

describe('GameShowcase', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    preferReducedMotion(false);
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it('advances after each full interval and wraps to the first game', () => {
    const { container } = render(<GameShowcase items={GAMES} interval={1000} />);
    expect(activeName()).toBe('Minecraft');
    expect(visibleAnchors(container)).toEqual(['minecraft']);
    advance(999);
    expect(activeName()).toBe('Minecraft');
    advance(1);
    expect(activeName()).toBe('Counter-Strike 2');
    expect(visibleAnchors(container)).toEqual(['cs2']);
    advance(1000);
    expect(activeName()).toBe('Rust');
    advance(1000);
    expect(activeName()).toBe('Minecraft');
  });

  it('pauses while the pointer is over it and gives a full interval once it leaves', () => {
    const { container } = render(<GameShowcase items={GAMES} interval={1000} />);
    const showcase = container.querySelector('[data-toy-drag]') as HTMLElement;
    advance(600);
    fireEvent.pointerEnter(showcase);
    expect(progressBars(container)).toBe(0);
    advance(5000);
    expect(activeName()).toBe('Minecraft');
    fireEvent.pointerLeave(showcase);
    expect(progressBars(container)).toBe(1);
    advance(999);
    expect(activeName()).toBe('Minecraft');
    advance(1);
    expect(activeName()).toBe('Counter-Strike 2');
  });

  it('stands still while the focus is in its tabs and gives a full interval once it leaves', () => {
    const { container } = render(
      <>
        <GameShowcase items={GAMES} interval={1000} />
        <button type="button">elsewhere</button>
      </>,
    );
    advance(600);
    act(() => screen.getByRole('tab', { name: 'Counter-Strike 2' }).focus());
    expect(progressBars(container)).toBe(0);
    advance(5000);
    expect(activeName()).toBe('Minecraft');
    // Moving between its tabs keeps it still.
    act(() => screen.getByRole('tab', { name: 'Rust' }).focus());
    advance(5000);
    expect(activeName()).toBe('Minecraft');
    act(() => screen.getByRole('button', { name: 'elsewhere' }).focus());
    expect(progressBars(container)).toBe(1);
    advance(999);
    expect(activeName()).toBe('Minecraft');
    advance(1);
    expect(activeName()).toBe('Counter-Strike 2');
  });

  it('stands still while the window is hidden and gives a full interval once shown again', () => {
    const setHidden = (hidden: boolean) => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
      act(() => {
        document.dispatchEvent(new Event('visibilitychange'));
      });
    };
    try {
      const { container } = render(<GameShowcase items={GAMES} interval={1000} />);
      advance(600);
      setHidden(true);
      expect(progressBars(container)).toBe(0);
      advance(5000);
      expect(activeName()).toBe('Minecraft');
      setHidden(false);
      expect(progressBars(container)).toBe(1);
      advance(999);
      expect(activeName()).toBe('Minecraft');
      advance(1);
      expect(activeName()).toBe('Counter-Strike 2');
    } finally {
      delete (document as { hidden?: boolean }).hidden;
    }
  });

  it('makes a pressed tab active and restarts the interval from there', () => {
    render(<GameShowcase items={GAMES} interval={1000} />);
    advance(700);
    fireEvent.click(screen.getByRole('tab', { name: /Rust/ }));
    expect(activeName()).toBe('Rust');
    advance(999);
    expect(activeName()).toBe('Rust');
    advance(1);
    expect(activeName()).toBe('Minecraft');
  });

  it.each([
    { name: 'one game', items: GAMES.slice(0, 1), reduce: false },
    { name: 'reduced motion', items: GAMES, reduce: true },
  ])('never advances and shows no progress bar with $name', ({ items, reduce }) => {
    preferReducedMotion(reduce);
    const { container } = render(<GameShowcase items={items} interval={1000} />);
    advance(10_000);
    expect(activeName()).toBe('Minecraft');
    expect(progressBars(container)).toBe(0);
  });

  it('shows the first word of the active name behind the toy as a backdrop, and reads out the name below', () => {
    const { container } = render(<GameShowcase items={GAMES} interval={1000} />);
    advance(1000);
    const backdrop = container.querySelector('[data-showcase-word]')?.closest('[aria-hidden="true"]:not(p)');
    const words = [...(backdrop?.querySelectorAll('p') ?? [])];
    expect(words.map((word) => word.textContent)).toEqual(['Minecraft', 'Counter-Strike', 'Rust']);
    expect(words.map((word) => word.className.includes('opacity-100'))).toEqual([false, true, false]);
    const live = container.querySelectorAll('[aria-live="polite"]');
    expect([...live].map((region) => region.textContent)).toEqual(['Counter-Strike 2']);
    expect(screen.getByRole('tablist').getAttribute('aria-label')).toBe('Jeux');
    const bar = container.querySelector<HTMLElement>('[data-showcase-progress]');
    expect(bar?.style.animation).toContain('velto-showcase-progress 1000ms linear');
    expect(bar?.closest('[role="tab"]')?.textContent).toBe('Counter-Strike 2');
  });
});
