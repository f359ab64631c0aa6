// Desktop notifications of the real program through a stand-in notification server on the test's
// session bus, and a start with "--hidden" that a notification then brings forward.
import { afterEach, expect, it } from 'vitest';
import { NotificationServer, Session, appIdentifier, programRunning, waitFor, x11 } from './harness';

let server: NotificationServer | undefined;
let session: Session | undefined;

afterEach(async () => {
  await session?.stop();
  session = undefined;
  await waitFor('the program to end', async () => (programRunning() ? undefined : true));
  await server?.stop();
  server = undefined;
});

const visibleWindows = async () => (await x11('xdotool', 'search', '--onlyvisible', '--name', '^Velto$').catch(() => '')).trim();

// Sends one notification from the page; resolves with the call's outcome.
const notify = (args: Record<string, string>) =>
  session!.page<string>(
    `window.__activations ??= [];
     const onAction = host.channel((message) => window.__activations.push(message));
     try { await host.invoke('plugin:notification|notify', { ...args[0], onAction }); return 'sent'; }
     catch (error) { return 'refused: ' + error.message; }`,
    [args],
  );

it('sends what the desktop needs, replaces by tag, and a click presents the hidden window', async () => {
  server = await NotificationServer.start();
  session = await Session.start({ args: ['--hidden'] });
  expect(await visibleWindows()).toBe('');

  expect(await notify({ title: 'Ton serveur Alpha est en ligne', body: '10.0.0.1:25565 <b>&', tag: 'server:a' })).toBe('sent');
  expect(await notify({ title: 'Nouveau serveur : Beta', body: 'x', tag: 'server:b' })).toBe('sent');
  expect(await notify({ title: 'Ton serveur Alpha est arrêté', body: 'Arrêté', tag: 'server:a' })).toBe('sent');

  const sent = server.calls('Notify').map((call) => call.args);
  expect(sent).toHaveLength(3);
  const [appName, replaces, icon, title, body, actions, hints, timeout] = sent[0];
  expect({ appName, replaces, icon, title, body, timeout }).toEqual({
    appName: 'Velto',
    replaces: 0,
    icon: appIdentifier,
    title: 'Ton serveur Alpha est en ligne',
    // The server reads markup in bodies: the page's text arrives escaped.
    body: '10.0.0.1:25565 &lt;b&gt;&amp;',
    timeout: -1,
  });
  expect((actions as string[])[0]).toBe('default');
  expect((actions as string[]).length % 2).toBe(0);
  expect(hints).toEqual({ 'desktop-entry': appIdentifier });
  // A different tag is a notification of its own; the same tag replaces the first one.
  expect(sent[1][1]).toBe(0);
  expect(sent[2][1]).toBe(1);
  expect(server.calls('GetCapabilities').length).toBeGreaterThan(0);

  // Another action, or an id that is not ours, does nothing.
  await server.invoke(1, 'other');
  await server.invoke(99);
  expect(await session.execute('return window.__activations')).toEqual([]);
  expect(await visibleWindows()).toBe('');

  await server.invoke(1);
  await waitFor('the window presented', async () => ((await visibleWindows()) !== '' ? true : undefined));
  await waitFor('the page told of the click', async () =>
    ((await session!.execute<unknown[]>('return window.__activations')).length > 0 ? true : undefined),
  );
  expect(await session.execute('return window.__activations')).toEqual([{ tag: 'server:a' }]);
});

it('without a notification server the call fails with a text and nothing is written', async () => {
  session = await Session.start();
  const before = session.output();
  const answer = await notify({ title: 'Ton serveur Alpha est en ligne', body: '', tag: 'server:a' });
  expect(answer).toMatch(/^refused: notifications are not available: /);
  // The program keeps working.
  expect(await session.page<string>(`return await host.invoke('plugin:app|name')`)).toBe('Velto');
  expect(session.output()).toBe(before);
});

it('checks what the page gives', async () => {
  server = await NotificationServer.start();
  session = await Session.start();
  for (const [args, error] of [
    [{ body: 'b', tag: 't' }, 'invalid args `title` for command `notify`: expected a string'],
    [{ title: 't', body: 3, tag: 't' }, 'invalid args `body` for command `notify`: expected a string'],
    [{ title: 't', body: 'b', tag: 't', onAction: 'x' }, 'invalid args `onAction` for command `notify`: expected a channel'],
  ] as const) {
    expect(await session.rejection('plugin:notification|notify', args)).toBe(error);
  }
  expect(server.calls('Notify')).toEqual([]);
});
