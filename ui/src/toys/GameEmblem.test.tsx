import { render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { GameEmblem } from './GameEmblem';

function markup(slug: string, props: Record<string, unknown> = {}): Element {
  const { container } = render(<GameEmblem slug={slug} {...props} />);
  const svg = container.querySelector('svg');
  if (!svg) throw new Error('no svg');
  return svg;
}

describe('GameEmblem', () => {
  it.each(['', 'tetris', 'Minecraft'])('draws the crosshair for a slug without an emblem (%j)', (slug) => {
    const crosshair = markup('cs2');
    expect(markup(slug).outerHTML).toBe(crosshair.outerHTML);
    expect(crosshair.querySelectorAll('circle')).toHaveLength(2);
  });

  it('gives each of the five games its own drawing', () => {
    const drawings = ['minecraft', 'cs2', 'rust', 'valheim', 'palworld'].map((slug) => markup(slug).innerHTML);
    expect(new Set(drawings).size).toBe(5);
  });

  it.each([
    { slug: 'minecraft', strokeWidth: '3.2', fill: 'none', stroke: 'currentColor', turned: true },
    { slug: 'cs2', strokeWidth: '4', fill: 'none', stroke: 'currentColor', turned: false },
    { slug: 'rust', strokeWidth: '3.2', fill: 'none', stroke: 'currentColor', turned: true },
    { slug: 'valheim', strokeWidth: '3.2', fill: 'none', stroke: 'currentColor', turned: true },
    { slug: 'palworld', strokeWidth: '3.2', fill: 'currentColor', stroke: 'none', turned: false },
  ])('sets the $slug image defaults', ({ slug, strokeWidth, fill, stroke, turned }) => {
    const svg = markup(slug);
    expect(svg.getAttribute('viewBox')).toBe('0 0 64 64');
    expect(svg.getAttribute('aria-hidden')).toBe('true');
    expect(svg.getAttribute('stroke-linecap')).toBe('round');
    expect(svg.getAttribute('stroke-linejoin')).toBe('round');
    expect([svg.getAttribute('stroke-width'), svg.getAttribute('fill'), svg.getAttribute('stroke')]).toEqual([strokeWidth, fill, stroke]);
    expect(svg.querySelector('g[transform="rotate(-35 32 32)"]') !== null).toBe(turned);
  });

  it("applies the caller's attributes over the defaults", () => {
    const svg = markup('cs2', { className: 'h-4 w-4', strokeWidth: 2, 'data-x': 'y' });
    expect(svg.getAttribute('class')).toBe('h-4 w-4');
    expect(svg.getAttribute('stroke-width')).toBe('2');
    expect(svg.getAttribute('data-x')).toBe('y');
  });
});
