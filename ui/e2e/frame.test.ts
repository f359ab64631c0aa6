import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { useBrowser } from './browser';

const browser = useBrowser({ webgl: false });

const signedIn = (page: Page) => page.addInitScript(() => localStorage.setItem('velto.mock.token', 'preview'));

async function closeBackgroundOnHover(page: Page): Promise<string> {
  const close = page.getByRole('button', { name: /^(Fermer|Close)$/ });
  await close.hover();
  // Wait out the colour transition.
  await page.waitForFunction(
    () => getComputedStyle(document.querySelector('button[aria-label="Fermer"], button[aria-label="Close"]')!).backgroundColor === 'rgb(229, 72, 77)',
    undefined,
    { timeout: 5000 },
  ).catch(() => {});
  return close.evaluate((el) => [getComputedStyle(el).backgroundColor, getComputedStyle(el).color].join(' '));
}

describe('window frame in the built preview', () => {
  it.each([
    ['periwinkle (sign-in)', async () => {}],
    ['dark (signed in)', signedIn],
  ])('the close button turns #e5484d with a white cross on hover, %s', async (_name, prepare) => {
    const page = await browser.open({ beforeLoad: prepare });
    await page.getByRole('button', { name: /^(Fermer|Close)$/ }).waitFor();
    expect(await closeBackgroundOnHover(page)).toBe('rgb(229, 72, 77) rgb(255, 255, 255)');
  });

  it('F3 is consumed and does nothing in preview; repeats pass untouched', async () => {
    const page = await browser.open({ beforeLoad: signedIn });
    await page.getByRole('navigation', { name: 'Navigation' }).waitFor();
    const errors: string[] = [];
    page.on('pageerror', (error) => errors.push(error.message));
    await page.evaluate(() => {
      const seen: string[] = [];
      (window as unknown as { seen: string[] }).seen = seen;
      window.addEventListener('keydown', (event) => seen.push(`${event.key}${event.repeat ? '+repeat' : ''}:${event.defaultPrevented}`));
    });
    await page.keyboard.press('F3');
    await page.keyboard.press('F4');
    await page.evaluate(() => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'F3', repeat: true, cancelable: true })));
    expect(await page.evaluate(() => (window as unknown as { seen: string[] }).seen)).toEqual([
      'F3:true',
      'F4:false',
      'F3+repeat:false',
    ]);
    expect(await page.getByRole('navigation', { name: 'Navigation' }).isVisible()).toBe(true);
    expect(errors).toEqual([]);
  });

  it('minimise and close do nothing in preview', async () => {
    const page = await browser.open({ beforeLoad: signedIn });
    await page.getByRole('navigation', { name: 'Navigation' }).waitFor();
    await page.getByRole('button', { name: /^(Réduire|Minimize)$/ }).click();
    await page.getByRole('button', { name: /^(Fermer|Close)$/ }).click();
    expect(page.isClosed()).toBe(false);
    expect(await page.getByRole('navigation', { name: 'Navigation' }).isVisible()).toBe(true);
  });
});
