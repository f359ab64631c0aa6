// The shell of the real program: its window, the served document and its policy, the page
// bridge with its capability and scope refusals, and the HTTP service.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createServer, type IncomingHttpHeaders, type Server } from 'node:http';
import { statSync } from 'node:fs';
import path from 'node:path';
import { Session, appIdentifier, pixel, programWindow, x11 } from './harness';

let session: Session;
let server: Server;
const seen: { url?: string; headers?: IncomingHttpHeaders; body?: string }[] = [];

beforeAll(async () => {
  // The HTTP scope of a test build admits http://localhost:3000/api/desktop/* (the suite runs in
  // a network namespace of its own, so this port is ours).
  server = createServer((request, response) => {
    let body = '';
    request.on('data', (chunk) => (body += chunk));
    request.on('end', () => {
      seen.push({ url: request.url, headers: request.headers, body });
      if (request.url === '/api/desktop/slow') {
        setTimeout(() => response.writeHead(200).end('late'), 5000);
        return;
      }
      if (request.url === '/api/desktop/redirect-out') {
        response.writeHead(302, { location: 'http://127.0.0.1:3000/api/desktop/echo' }).end();
        return;
      }
      response.writeHead(201, { 'content-type': 'application/json', 'set-cookie': 'session=abc; Path=/; Max-Age=600', 'x-test': 'yes' });
      response.end(JSON.stringify({ method: request.method, body }));
    });
  });
  await new Promise<void>((resolve) => server.listen(3000, 'localhost', resolve));
  session = await Session.start();
});

afterAll(async () => {
  await session?.stop();
  await new Promise((resolve) => server?.close(resolve));
});

describe('window', () => {
  it('is 960x620, undecorated and painted #08080b behind the document', async () => {
    const id = await programWindow();
    const info = await x11('xwininfo', '-id', id);
    expect(info).toMatch(/Width: 960\b/);
    expect(info).toMatch(/Height: 620\b/);
    // A decorated window is reparented into a larger frame by the window manager; ours sits on
    // the root window or in a frame of its own size: no title bar, no border.
    const tree = await x11('xwininfo', '-tree', '-id', id);
    const parent = /Parent window id: (0x[0-9a-f]+)( \(the root window\))?/.exec(tree)!;
    const frame = parent[2] ? info : await x11('xwininfo', '-id', parent[1]);
    expect(frame).toMatch(/Width: 960\b/);
    expect(frame).toMatch(/Height: 620\b/);
    // Centred on the screen, fixed size (equal minimum and maximum), with the 32x32 icon.
    const root = await x11('xwininfo', '-root');
    const screen = [Number(/Width: (\d+)/.exec(root)![1]), Number(/Height: (\d+)/.exec(root)![1])];
    expect(Number(/Absolute upper-left X:\s+(\d+)/.exec(info)![1])).toBe((screen[0] - 960) / 2);
    expect(Number(/Absolute upper-left Y:\s+(\d+)/.exec(info)![1])).toBe((screen[1] - 620) / 2);
    const sizeHints = await x11('xprop', '-id', id, 'WM_NORMAL_HINTS');
    expect(sizeHints).toMatch(/minimum size: 960 by 620/);
    expect(sizeHints).toMatch(/maximum size: 960 by 620/);
    expect(await x11('xprop', '-id', id, '_NET_WM_ICON')).toMatch(/Icon \(32 x 32\)/);
    const hints = await x11('xprop', '-id', id, '_MOTIF_WM_HINTS');
    expect(hints).toMatch(/= 0x2, 0x0, 0x0/); // decorations flag set, no decorations
    // Hide the document: what remains is the view's own background.
    await session.execute('document.documentElement.style.visibility = "hidden"');
    const x = Number(/Absolute upper-left X:\s+(\d+)/.exec(info)![1]);
    const y = Number(/Absolute upper-left Y:\s+(\d+)/.exec(info)![1]);
    await expect.poll(() => pixel(x + 480, y + 310), { timeout: 10_000 }).toBe('08080b');
    await session.execute('document.documentElement.style.visibility = ""');
  });
});

describe('served document', () => {
  it('runs the module under the served policy with one hash per module', async () => {
    const policy = await session.page<{ csp: string; modules: string[] }>(`
      const response = await fetch('/index.html');
      const modules = [...document.querySelectorAll('script[type=module]')].map((s) => s.src);
      return { csp: response.headers.get('content-security-policy'), modules };
    `);
    const scriptSources = /script-src ([^;]*)/.exec(policy.csp)![1].split(' ');
    expect(scriptSources[0]).toBe("'self'");
    for (const source of scriptSources.slice(1)) expect(source).toMatch(/^'sha256-[A-Za-z0-9+/]{43}='$/);
    expect(policy.modules.length).toBeGreaterThan(0);
    expect(await session.execute('return typeof window.__veltoHost.invoke')).toBe('function');
    // The toys draw with WebGL 2.
    expect(await session.execute('return !!document.createElement("canvas").getContext("webgl2")')).toBe(true);
  });

  it('answers an unknown path with the document', async () => {
    const answer = await session.page<{ status: number; type: string; text: string }>(`
      const response = await fetch('/servers');
      return { status: response.status, type: response.headers.get('content-type'), text: await response.text() };
    `);
    expect(answer.status).toBe(200);
    expect(answer.type).toBe('text/html');
    expect(answer.text).toContain('<div id="root"></div>');
  });

  it('refuses an inline script', async () => {
    const outcome = await session.page<{ ran: boolean; violated: string }>(`
      let violated = '';
      document.addEventListener('securitypolicyviolation', (e) => (violated = e.violatedDirective), { once: true });
      const script = document.createElement('script');
      script.textContent = 'window.__inlineRan = true;';
      document.head.appendChild(script);
      await new Promise((resolve) => setTimeout(resolve, 200));
      return { ran: window.__inlineRan === true, violated };
    `);
    expect(outcome.ran).toBe(false);
    expect(outcome.violated).toMatch(/^script-src/);
  });

  it('does not navigate away from the asset origin', async () => {
    await session.execute('location.href = "https://example.org/"');
    await new Promise((resolve) => setTimeout(resolve, 300));
    expect(await session.execute('return location.href')).toMatch(/^velto:\/\/localhost\//);
    // A frame of another origin never loads: it stays on its empty document, and its script
    // never runs.
    const frame = await session.page<{ href: string; messages: number }>(`
      let messages = 0;
      const count = () => (messages += 1);
      window.addEventListener('message', count);
      const frame = document.createElement('iframe');
      frame.src = 'data:text/html,<script>parent.postMessage(1, "*")</script>';
      document.body.appendChild(frame);
      await new Promise((resolve) => setTimeout(resolve, 500));
      let href;
      try { href = frame.contentWindow.location.href; } catch { href = 'another origin'; }
      frame.remove();
      window.removeEventListener('message', count);
      return { href, messages };
    `);
    expect(frame).toEqual({ href: 'about:blank', messages: 0 });
  });
});

describe('page bridge', () => {
  it('answers the app version and refuses what the capability lacks', async () => {
    expect(await session.page('return host.invoke("plugin:app|version")')).toBe('0.2.3');
    expect(await session.page('return host.invoke("plugin:app|bundle_type")')).toBe('appimage');
    expect(await session.rejection('plugin:window|hide')).toBe('Command plugin:window|hide not allowed by ACL');
    expect(await session.rejection('plugin:global-shortcut|register', { shortcut: 'F4' })).toBe(
      'Command plugin:global-shortcut|register not allowed by ACL',
    );
    expect(await session.rejection('plugin:tray|new')).toBe('plugin tray not found');
    expect(await session.rejection('Token_get')).toBe('Command Token_get not found');
    expect(await session.rejection('token_set', { token: 5 })).toBe(
      'invalid args `token` for command `token_set`: expected a string',
    );
  });

  it('refuses addresses outside the scopes', async () => {
    const outside = 'https://example.org/api/desktop/servers';
    expect(await session.rejection('plugin:http|fetch', { clientConfig: { method: 'GET', url: outside, headers: [], data: null } })).toBe(
      `url not allowed on the configured scope: ${outside}`,
    );
    const sneaky = 'http://localhost:3000/api/desktop/../login';
    expect(await session.rejection('plugin:http|fetch', { clientConfig: { method: 'GET', url: sneaky, headers: [], data: null } })).toBe(
      `url not allowed on the configured scope: ${sneaky}`,
    );
    expect(await session.rejection('plugin:opener|open_url', { url: 'https://example.org/login' })).toBe(
      'Not allowed to open url https://example.org/login',
    );
  });

  it('answers only messages that carry the bridge key, and rejects malformed calls without harm', async () => {
    // Posting to the message handler directly, as any frame can, carries no key.
    const answers = await session.page<string[]>(`
      const handler = window.webkit.messageHandlers.velto;
      const out = [];
      for (const message of ['not json', 42, '{"cmd":"plugin:app|version"}', '{"cmd":"token_get"}']) {
        try { await handler.postMessage(message); out.push('resolved'); } catch (e) { out.push(e.message); }
      }
      return out;
    `);
    expect(answers).toEqual(Array(4).fill("calls are only answered for the application's own page"));
    // Arguments that are not JSON fail in invoke's own promise; a call the service refuses is
    // answered with its refusal; the bridge goes on answering.
    expect(await session.page('return host.invoke("plugin:app|name", { big: 1n }).then(() => "resolved", (e) => e.name)')).toBe('TypeError');
    expect(await session.rejection('plugin:resources|close', { rid: 999 })).toBe('resource id 999 is invalid');
    expect(await session.page('return host.invoke("plugin:app|name")')).toBe('Velto');
  });

  it('gives no answer to sandboxed frames inside the page', async () => {
    const frames = await session.page<number>(`
      const blob = URL.createObjectURL(new Blob(['<p>blob</p>'], { type: 'text/html' }));
      const sources = [
        ['srcdoc', '<p>inline</p>'],
        ['src', 'data:text/html,<p>data</p>'],
        ['src', blob],
        ['src', 'about:blank'],
      ];
      for (const [attribute, value] of sources) {
        const frame = document.createElement('iframe');
        frame.setAttribute('sandbox', 'allow-scripts');
        frame.setAttribute(attribute, value);
        frame.dataset.e2eFrame = '';
        document.body.appendChild(frame);
      }
      await new Promise((resolve) => setTimeout(resolve, 500));
      return window.frames.length;
    `);
    expect(frames).toBeGreaterThanOrEqual(4);
    const outcomes: unknown[] = [];
    try {
      for (let index = 0; index < frames; index += 1) {
        await session.switchToFrame(index);
        outcomes.push(
          await session.page<unknown>(`
            const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velto;
            const out = { handler: !!handler, bridge: typeof window.__veltoHost, answers: [] };
            if (handler)
              for (const message of ['{"cmd":"plugin:app|version"}', '{"cmd":"token_get","args":{}}'])
                out.answers.push(await handler.postMessage(message).then((value) => 'answered ' + JSON.stringify(value), (e) => e.message));
            return out;
          `),
        );
        await session.switchToFrame(null);
      }
    } finally {
      await session.switchToFrame(null);
      await session.execute('document.querySelectorAll("[data-e2e-frame]").forEach((frame) => frame.remove())');
    }
    const refused = "calls are only answered for the application's own page";
    expect(outcomes).toContainEqual({ handler: true, bridge: 'undefined', answers: [refused, refused] });
    for (const outcome of outcomes)
      expect(outcome).toSatisfy(
        (seen: { handler: boolean; bridge: string; answers: string[] }) =>
          seen.bridge === 'undefined' && seen.answers.every((answer) => answer === refused),
      );
    expect(await session.page('return host.invoke("plugin:app|version")')).toBe('0.2.3');
  });
});

describe('event channels', () => {
  it('delivers host messages in order, holding back one that overtook another', async () => {
    const outcome = await session.page<{ events: unknown[]; ordered: unknown[] }>(`
      const events = [];
      const channel = host.channel((message) => events.push(message));
      const id = await host.invoke('plugin:event|listen', { event: 'e2e', handler: channel });
      await host.invoke('plugin:event|emit', { event: 'e2e', payload: 1 });
      await host.invoke('plugin:event|emit', { event: 'other', payload: 'not for us' });
      await host.invoke('plugin:event|emit', { event: 'e2e', payload: { n: 2 } });
      await new Promise((resolve) => setTimeout(resolve, 200));
      await host.invoke('plugin:event|unlisten', { event: 'e2e', eventId: id });
      await host.invoke('plugin:event|emit', { event: 'e2e', payload: 3 });
      await new Promise((resolve) => setTimeout(resolve, 200));
      const ordered = [];
      const local = host.channel((message) => ordered.push(message));
      host.__deliver(local.__channel__, 1, 'second');
      host.__deliver(local.__channel__, 0, 'first');
      return { events: events.map((e) => [e.event, e.payload]), ordered };
    `);
    expect(outcome.events).toEqual([
      ['e2e', 1],
      ['e2e', { n: 2 }],
    ]);
    expect(outcome.ordered).toEqual(['first', 'second']);
  });
});

describe('http service', () => {
  it('sends a request to a local server and streams the body back', async () => {
    const response = await session.page<{ status: number; statusText: string; headers: [string, string][]; body: string; url: string }>(`
      const rid = await host.invoke('plugin:http|fetch', { clientConfig: {
        method: 'POST', url: 'http://localhost:3000/api/desktop/echo',
        headers: [['content-type', 'text/plain'], ['x-velto', 'e2e']], data: btoa('ping') } });
      const head = await host.invoke('plugin:http|fetch_send', { rid });
      let body = '';
      for (;;) {
        const chunk = await host.invoke('plugin:http|fetch_read_body', { rid: head.rid });
        if (chunk.done) break;
        body += atob(chunk.data);
      }
      return { ...head, body };
    `);
    expect(response.status).toBe(201);
    expect(response.url).toBe('http://localhost:3000/api/desktop/echo');
    expect(response.headers).toContainEqual(['x-test', 'yes']);
    expect(JSON.parse(response.body)).toEqual({ method: 'POST', body: 'ping' });
    const request = seen.find((entry) => entry.url === '/api/desktop/echo');
    expect(request?.headers?.['x-velto']).toBe('e2e');
    // The cookie jar lives in the data directory, readable by the user only.
    const jar = path.join(process.env.XDG_DATA_HOME!, appIdentifier, '.cookies');
    await expect.poll(() => statSync(jar).mode & 0o777).toBe(0o600);
  });

  it('refuses a redirect out of the scope and forgets handles once used', async () => {
    const outcome = await session.page<{ redirect: string; stale: string }>(`
      const rid = await host.invoke('plugin:http|fetch', { clientConfig: {
        method: 'GET', url: 'http://localhost:3000/api/desktop/redirect-out', headers: [], data: null } });
      const redirect = await host.invoke('plugin:http|fetch_send', { rid }).then(() => 'followed', (e) => e.message);
      const stale = await host.invoke('plugin:http|fetch_send', { rid }).then(() => 'sent twice', (e) => e.message);
      return { redirect, stale };
    `);
    expect(outcome.redirect).toBe('url not allowed on the configured scope: http://127.0.0.1:3000/api/desktop/echo');
    expect(outcome.stale).toMatch(/^request id \d+ is invalid$/);
  });
});

describe('http service cancellation', () => {
  it('cancels a request in flight and a body being read', async () => {
    const outcome = await session.page<{ sent: string; body: string }>(`
      const config = (path) => ({ clientConfig: { method: 'GET', url: 'http://localhost:3000/api/desktop/' + path, headers: [], data: null } });
      const slow = await host.invoke('plugin:http|fetch', config('slow'));
      const pending = host.invoke('plugin:http|fetch_send', { rid: slow }).then(() => 'answered', (e) => e.message);
      await new Promise((resolve) => setTimeout(resolve, 200));
      await host.invoke('plugin:http|fetch_cancel', { rid: slow });
      const sent = await pending;
      const rid = await host.invoke('plugin:http|fetch', config('echo'));
      const head = await host.invoke('plugin:http|fetch_send', { rid });
      await host.invoke('plugin:http|fetch_cancel_body', { rid: head.rid });
      const body = await host.invoke('plugin:http|fetch_read_body', { rid: head.rid }).then(() => 'read', (e) => e.message);
      return { sent, body };
    `);
    expect(outcome.sent).toBe('Operation was cancelled');
    expect(outcome.body).toMatch(/^response body id \d+ is invalid$/);
  });
});

describe('window service', () => {
  it('moves the window from a drag region and minimises it', async () => {
    const id = await programWindow();
    const position = async () => {
      const info = await x11('xwininfo', '-id', id);
      return [Number(/Absolute upper-left X:\s+(-?\d+)/.exec(info)![1]), Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(info)![1])];
    };
    const [x, y] = await position();
    // A point of the marked element itself, not of a child.
    const spot = await session.execute<[number, number]>(`
      const region = document.querySelector('[data-velto-drag-region]');
      const box = region.getBoundingClientRect();
      for (let px = box.left + 2; px < box.right; px += 4) {
        const py = box.top + box.height / 2;
        if (document.elementFromPoint(px, py) === region) return [px, py];
      }
      return null;`);
    expect(spot).not.toBeNull();
    await x11('xdotool', 'mousemove', String(x + spot[0]), String(y + spot[1]), 'mousedown', '1');
    await new Promise((resolve) => setTimeout(resolve, 300));
    await x11('xdotool', 'mousemove', '--sync', String(x + spot[0] + 60), String(y + spot[1] + 40));
    await new Promise((resolve) => setTimeout(resolve, 300));
    await x11('xdotool', 'mouseup', '1');
    await expect.poll(position, { timeout: 10_000 }).toEqual([x + 60, y + 40]);

    expect(await session.page('return host.invoke("plugin:window|minimize")')).toBe(null);
    await expect.poll(async () => x11('xprop', '-id', id, '_NET_WM_STATE'), { timeout: 10_000 }).toMatch(/_NET_WM_STATE_HIDDEN/);
    expect(await session.page('return host.invoke("plugin:window|is_minimized")')).toBe(true);
  });
});

