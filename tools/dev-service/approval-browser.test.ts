import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { chromium } from 'playwright-core';
import type { Browser, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { serve } from './testing.ts';

// The approval page as a player uses it: Debian's chromium opens the address the program
// opens, and the page's own button approves the code.

let browser: Browser;
beforeAll(async () => {
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true });
});
afterAll(async () => {
  await browser?.close();
});

const pages: Page[] = [];
afterEach(async () => {
  await Promise.all(pages.splice(0).map((page) => page.context().close()));
});
async function newPage() {
  const context = await browser.newContext();
  const page = await context.newPage();
  pages.push(page);
  return page;
}

// Another site on loopback whose page posts a chosen code to the service, sending no referrer
// (so its origin travels as "null", as the service's own page did).
async function otherSite(target: string, userCode: string) {
  const html = `<!doctype html><meta name="referrer" content="no-referrer">
<form method="post" action="${target}/desktop"><input type="hidden" name="code" value="${userCode}">
<button type="submit">Win a prize</button></form>`;
  const server = createServer((_req, res) => {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(html);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return { url: `http://127.0.0.1:${port}/`, close: () => new Promise((resolve) => server.close(resolve)) };
}

describe('approval page in chromium', () => {
  it('approves the code when its button is pressed, and the poll then receives the token', async () => {
    const { call } = await serve();
    const login = await (await call('POST', '/api/desktop/login')).json();
    const poll = () => call('POST', '/api/desktop/token', { body: { device_code: login.device_code } });

    const page = await newPage();
    await page.goto(login.verification_uri_complete);
    await page.getByText(login.user_code, { exact: true }).waitFor();
    const answer = page.waitForResponse((response) => response.request().method() === 'POST');
    await page.getByRole('button', { name: /Approve/ }).click();
    expect((await answer).status()).toBe(200);
    await page.getByText('All done!').waitFor();
    expect((await poll()).status).toBe(200);
  });

  it('refuses a post from another site’s page, which approves nothing', async () => {
    const { call, service } = await serve();
    const login = await (await call('POST', '/api/desktop/login')).json();
    const site = await otherSite(service.origin, login.user_code);
    try {
      const page = await newPage();
      await page.goto(site.url);
      const answer = page.waitForResponse((response) => response.request().method() === 'POST');
      await page.getByRole('button', { name: 'Win a prize' }).click();
      expect((await answer).status()).toBe(403);
    } finally {
      await site.close();
    }
    expect((await call('POST', '/api/desktop/token', { body: { device_code: login.device_code } })).status).toBe(428);
  });
});
