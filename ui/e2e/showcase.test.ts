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
