import { chromium } from 'playwright-core';
import type { Browser, BrowserContext, BrowserContextOptions, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, inject } from 'vitest';

// One headless Debian chromium per test file; each test opens its own contexts, closed after it.

export const previewUrl = () => inject('previewUrl');

export interface OpenOptions {
  context?: BrowserContextOptions;
  path?: string;
  // Runs before the document loads (clock control, storage).
  beforeLoad?: (page: Page) => Promise<unknown>;
}

export interface BrowserOptions {
  // Without WebGL the toy overlay keeps the flat emblems: much lighter for tests that are not
  // about the toys.
  webgl?: boolean;
}

export function useBrowser({ webgl = true }: BrowserOptions = {}): { open: (options?: OpenOptions) => Promise<Page> } {
  let browser: Browser;
  const contexts: BrowserContext[] = [];
  beforeAll(async () => {
    browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: webgl ? [] : ['--disable-3d-apis'],
    });
  });
  const closeContexts = () => Promise.all(contexts.splice(0).map((context) => context.close()));
  afterEach(closeContexts);
  afterAll(async () => {
    await closeContexts();
    await browser?.close();
  });
  return {
    async open({ context: options = {}, path = '/', beforeLoad }: OpenOptions = {}) {
      const context = await browser.newContext({ viewport: { width: 960, height: 620 }, ...options });
      // Generous: the WebGL overlay under a software renderer makes a loaded machine slow.
      context.setDefaultTimeout(60_000);
      contexts.push(context);
      const page = await context.newPage();
      await beforeLoad?.(page);
      await page.goto(previewUrl() + path);
      return page;
    },
  };
}

// Everything the user can read or hear on the page: visible text and accessibility labels.
export function readableTexts(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const texts = new Set<string>();
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent?.trim();
      const parent = node.parentElement;
      if (!text || !parent || parent.closest('style, [aria-hidden="true"]')) continue;
      if (parent.getClientRects().length === 0) continue;
      texts.add(text);
    }
    for (const el of document.querySelectorAll('[aria-label], [title]')) {
      for (const name of ['aria-label', 'title']) {
        const value = el.getAttribute(name)?.trim();
        if (value) texts.add(value);
      }
    }
    return [...texts].sort();
  });
}
