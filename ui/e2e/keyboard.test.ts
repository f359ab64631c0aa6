import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { useBrowser } from './browser';

// Keyboard use of every screen: the Tab cycle starts in the title bar, never stops where the
// focus cannot be seen, and comes back round to the title bar.

const browser = useBrowser({ webgl: false });

const SCREENS = [
  { name: 'sign-in', path: '/', signedIn: false, ready: 'Sign in with Discord' },
  { name: 'servers', path: '/', signedIn: true, ready: 'Copy the address of Clan du Nord' },
  { name: 'plans', path: '/?tab=offers', signedIn: true, ready: /^from €16\.99/ },
  { name: 'plan page', path: '/?tab=offers&game=minecraft', signedIn: true, ready: /^Pay for/ },
  { name: 'account', path: '/?tab=account', signedIn: true, ready: 'Sign out' },
] as const;

interface Stop {
  name: string;
  inTitleBar: boolean;
  focusShown: boolean;
}

// Where the focus is after a Tab, and whether a ring can be seen there.
function focusedStop(page: Page): Promise<Stop> {
  return page.evaluate(() => {
    const element = document.activeElement;
    if (!(element instanceof HTMLElement) || element === document.body) {
      return { name: 'the document', inTitleBar: false, focusShown: false };
    }
    const style = getComputedStyle(element);
    const ring = element.matches(':focus-visible') && style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0;
    return {
      name: element.getAttribute('aria-label') ?? element.textContent?.trim() ?? element.tagName,
      inTitleBar: element.closest('header') !== null,
      focusShown: ring,
    };
  });
}

describe.each(SCREENS)('the $name screen', ({ path, signedIn, ready }) => {
  it('tabs from the title bar through the content and back to the title bar, every stop with its ring', async () => {
    const page = await browser.open({
      path,
      context: { reducedMotion: 'reduce' },
      beforeLoad: (p) =>
        p.addInitScript((signed) => {
          localStorage.setItem('velto.lang', 'en');
          if (signed) localStorage.setItem('velto.mock.token', 'preview');
        }, signedIn),
    });
    await page.getByRole('button', { name: ready }).first().waitFor();

    const stops: Stop[] = [];
    for (let i = 0; i < 40; i++) {
      await page.keyboard.press('Tab');
      stops.push(await focusedStop(page));
    }
    expect(stops.filter((stop) => !stop.focusShown).map((stop) => stop.name)).toEqual([]);
    // The title bar's stops lead the cycle; the content follows; then the title bar again.
    expect(stops[0]!.inTitleBar).toBe(true);
    const firstContent = stops.findIndex((stop) => !stop.inTitleBar);
    expect(firstContent).toBeGreaterThan(0);
    const cycle = stops.findIndex((stop, i) => i > firstContent && stop.inTitleBar);
    expect(cycle).toBeGreaterThan(firstContent);
    expect(stops[cycle]!.name).toBe(stops[0]!.name);
  });
});
