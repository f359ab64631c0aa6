import { render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { ToyAnchor, type ToyAnchorProps } from './ToyAnchor';

describe('ToyAnchor', () => {
  it.each<{ props: ToyAnchorProps; turn: boolean; colour: string }>([
    { props: { slug: 'rust' }, turn: false, colour: 'text-white' },
    { props: { slug: 'rust', tone: 'dark', turn: true }, turn: true, colour: 'text-night-900' },
  ])('marks the anchor for the overlay and holds the flat emblem (%o)', ({ props, turn, colour }) => {
    const { container } = render(<ToyAnchor {...props} className="w-24" />);
    const anchor = container.firstElementChild as HTMLElement;
    expect(anchor.dataset.toyCard).toBe('rust');
    expect(anchor.hasAttribute('data-toy-turn')).toBe(turn);
    expect(anchor.getAttribute('aria-hidden')).toBe('true');
    expect(anchor.className).toContain('aspect-square');
    expect(anchor.className).toContain('w-24');
    const emblem = anchor.querySelector('svg');
    expect(emblem?.classList.contains('toy-fallback')).toBe(true);
    expect(emblem?.classList.contains(colour)).toBe(true);
  });
});
