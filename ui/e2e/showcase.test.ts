import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { useBrowser } from './browser';

const browser = useBrowser({ webgl: false });

const activeGame = (page: Page) => page.getByRole('tab', { selected: true }).textContent();

describe('sign-in showcase in the built preview', () => {
  it.each([
    ['advances on its own', 'no-preference' as const, 'Counter-Strike 2'],
    ['stays still under reduced motion', 'reduce' as const, 'Minecraft'],
  ])('%s', async (_name, reducedMotion, expected) => {
    const page = await browser.open({ context: { reducedMotion }, beforeLoad: (p) => p.clock.install() });
    await page.getByRole('tab', { selected: true }).waitFor();
    expect(await activeGame(page)).toBe('Minecraft');
    await page.clock.runFor(4_000);
    expect(await activeGame(page)).toBe(expected);
  });
});

describe('the showcase progress bar', () => {
  it('fills by the keyframes of the style sheet while the game is on show', async () => {
    const page = await browser.open({ context: { reducedMotion: 'no-preference' } });
    const bar = page.locator('[data-showcase-progress]');
    await bar.waitFor();
    // An animation name without its keyframes would make no animation at all.
    const animations = await bar.evaluate((element) =>
      element.getAnimations().map((animation) => ({
        name: (animation as CSSAnimation).animationName,
        from: String(animation.effect && (animation.effect as KeyframeEffect).getKeyframes()[0]?.transform),
      })),
    );
    expect(animations).toEqual([{ name: 'velto-showcase-progress', from: 'scaleX(0)' }]);
  });
});

describe('the words behind the toys', () => {
  // Each word's box and its card's, for every game (the hidden ones are laid out too).
  const words = (page: Page) =>
    page.evaluate(() =>
      [...document.querySelectorAll<HTMLElement>('[data-showcase-word]')].map((word) => {
        const card = word.parentElement!.getBoundingClientRect();
        const box = word.getBoundingClientRect();
        return { word: word.textContent, inside: box.left >= card.left && box.right <= card.right, size: parseFloat(word.style.fontSize) || null };
      }),
    );
  const settled = (page: Page) =>
    page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

  it('are measured again when the card narrows or widens, and always fit', async () => {
    const page = await browser.open({ context: { reducedMotion: 'reduce' } });
    await page.getByRole('tab', { selected: true }).waitFor();
    const at = async (width: number) => {
      await page.setViewportSize({ width, height: 620 });
      await settled(page);
      const now = await words(page);
      expect(now.filter((w) => !w.inside)).toEqual([]);
      return now;
    };
    const wide = await at(960);
    const narrow = await at(700);
    // Some word had to be made smaller for the narrow card than for the wide one.
    expect(narrow.some((w, i) => (w.size ?? Infinity) < (wide[i]!.size ?? Infinity))).toBe(true);
    // Back at the first width, back at the first sizes (to a pixel: the measure is of text).
    const rounded = (list: typeof wide) => list.map((w) => ({ ...w, size: w.size && Math.round(w.size) }));
    expect(rounded(await at(960))).toEqual(rounded(wide));
  });
});
