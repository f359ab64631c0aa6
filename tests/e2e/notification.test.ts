// Desktop notifications of the real program through a stand-in notification server on the test's
// session bus, and a start with "--hidden" that a notification then brings forward; then the real
// dunst, which has no icon of the program's name to show.
import { afterEach, expect, it } from 'vitest';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { NotificationServer, Session, appIdentifier, launch, programRunning, repoRoot, waitFor, x11, type Running } from './harness';

// The window icon compiled into the program: 32 × 32 RGBA, a peri square with a white mark.
const iconRgba = [...readFileSync(path.join(repoRoot, 'config/icon.rgba'))];
const ICON_PERI = '#7765FF';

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
  // Without a label from the page, the click is labelled with the program's name.
  expect(actions).toEqual(['default', 'Velto']);
  // The icon also goes as pixels: width, height, row stride, alpha, bits, channels, RGBA rows.
  expect(hints).toEqual({ 'desktop-entry': appIdentifier, 'image-data': [32, 32, 128, true, 8, 4, iconRgba] });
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
    [{ title: 't', body: 'b', tag: 't', action: 7 }, 'invalid args `action` for command `notify`: expected a label'],
    [{ title: 't', body: 'b', tag: 't', action: '' }, 'invalid args `action` for command `notify`: expected a label'],
  ] as const) {
    expect(await session.rejection('plugin:notification|notify', args)).toBe(error);
  }
  expect(server.calls('Notify')).toEqual([]);
});

// dunst draws its bubbles at the top left, black on black, so that the icon is the only thing of
// colour there; it finds no icon by name (no icon folder, no theme).
function startDunst(): { dunst: Running; folder: string } {
  const folder = mkdtempSync(path.join(tmpdir(), 'velto-dunst-'));
  writeFileSync(
    path.join(folder, 'dunstrc'),
    `[global]
    monitor = 0
    follow = none
    origin = top-left
    offset = 0x0
    width = 300
    height = 100
    frame_width = 0
    separator_height = 0
    corner_radius = 0
    padding = 8
    horizontal_padding = 8
    icon_position = left
    min_icon_size = 32
    max_icon_size = 32
    icon_path = ${folder}/no-icons
    enable_recursive_icon_lookup = false
    font = Monospace 8
[urgency_low]
    background = "#000000"
    foreground = "#000000"
    timeout = 0
[urgency_normal]
    background = "#000000"
    foreground = "#000000"
    timeout = 0
`,
  );
  const dunst = launch('dunst', ['-config', path.join(folder, 'dunstrc')], { ...process.env, XDG_DATA_DIRS: path.join(folder, 'no-data') });
  return { dunst, folder };
}

// How many pixels of the top-left 300 × 100 of the screen have the icon's peri colour.
async function periPixelsTopLeft(): Promise<number> {
  const count = await x11('sh', '-c', `import -window root png:- | convert png:- -crop 300x100+0+0 +repage -fill black +opaque '${ICON_PERI}' -fill white -opaque '${ICON_PERI}' -format '%[fx:round(mean*w*h)]' info:`);
  return Number(count.trim());
}

it('shows its own icon on dunst, which has none of that name', async () => {
  const { dunst, folder } = startDunst();
  try {
    await waitFor('dunst on the bus', async () =>
      (await x11('gdbus', 'call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.NameHasOwner', 'org.freedesktop.Notifications')).includes('true') || undefined,
    );
    session = await Session.start({ args: ['--hidden'] });
    expect(await periPixelsTopLeft()).toBe(0);
    expect(await notify({ title: 'Ton serveur Alpha est en ligne', body: '10.0.0.1:25565', tag: 'server:a' })).toBe('sent');
    await waitFor('dunst to show the bubble', async () => ((await x11('dunstctl', 'count', 'displayed')).trim() === '1' ? true : undefined));
    // The icon's square, minus its white mark: most of its 32 × 32 pixels.
    await waitFor('the icon on screen', async () => ((await periPixelsTopLeft()) > 500 ? true : undefined));
  } finally {
    await dunst.stop();
    rmSync(folder, { recursive: true, force: true });
  }
});
