// A page that rests while the window is hidden, end to end: the real program signed in against
// the dev service, a stand-in notification server on the test's session bus. Hidden long
// enough, the page gives way to the light resting page in a new web process (most of its memory
// goes with the old one), which goes on announcing the servers' changes; shown again, the window
// shows the picture of the page at once and the page loads again, on the same tab, beneath it.
import { afterEach, expect, it } from 'vitest';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { NotificationServer, Session, launchProgram, programProcesses, programRunning, waitFor, x11 } from './harness';
import { storeSignedInToken, useDevService } from './signed_in';

const devService = useDevService();
let server: NotificationServer | undefined;
let session: Session | undefined;

afterEach(async () => {
  await session?.stop();
  session = undefined;
  // A session whose page rested has ended already: the program is stopped here then.
  for (const pid of programProcesses()) process.kill(pid, 'SIGTERM');
  await waitFor('the program to end', async () => (programRunning() ? undefined : true));
  await server?.stop();
  server = undefined;
});

// The program's web process (its child of that name).
function webProcess(): { pid: number } | undefined {
  const [program] = programProcesses();
  if (program === undefined) return undefined;
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (parent === program && stat.includes('(WebKitWebProces)')) return { pid: Number(entry) };
    } catch {
      // gone meanwhile
    }
  }
  return undefined;
}

const visibleWindows = async () => (await x11('xdotool', 'search', '--onlyvisible', '--name', '^Velto$').catch(() => '')).trim();
const pageAddress = () => session!.execute<string>('return location.pathname + location.search');
const heading = () => session!.execute<string>('return document.querySelector("main h1")?.textContent ?? ""');
const serversRequests = () => devService().requestCount('GET /api/desktop/servers');

// Signed in and hidden, on the plans tab, resting after `seconds` hidden; resolves once the page
// has loaded the servers (its watcher's first list).
async function startHiddenOnPlans(seconds: number) {
  await storeSignedInToken(devService());
  session = await Session.start({ args: ['--hidden'] });
  await waitFor('the signed-in page', async () => ((await session!.execute<boolean>('return !!document.querySelector("main")')) ? true : undefined));
  const before = await serversRequests();
  await session.execute(`setTimeout(() => location.replace('index.html?tab=offers&restAfter=${seconds}'), 0)`);
  await waitFor('the plans tab', async () => (/^(Offres|Plans)$/.test(await heading()) ? true : undefined));
  await waitFor('the watcher\'s first list', async () => ((await serversRequests()) > before ? true : undefined));
}

const count = (call: string) => devService().requestCount(`GET /api/desktop/${call}`);

// Waits for the page to rest: a web process other than `awake`, which has ended.
async function restingWebProcess(awake: { pid: number }) {
  return waitFor(
    'the resting web process',
    async () => {
      const found = webProcess();
      return found && found.pid !== awake.pid ? found : undefined;
    },
    30_000,
  );
}

async function notification(index: number) {
  return waitFor(`notification ${index + 1}`, async () => server!.calls('Notify')[index]);
}

// WebDriver ends its session with the page's web process, so from the rest on the test watches
// what a user's desktop sees: the processes, the notifications, the service's requests, the
// window and its clicks.
it('rests hidden in a new web process, announces what changed meanwhile, and wakes where it was', async () => {
  server = await NotificationServer.start();
  await startHiddenOnPlans(6);
  const awake = webProcess();
  expect(awake).toBeDefined();
  // A server stops after the page's last look: the resting page's first list tells of it.
  expect((await devService().adminCall('POST', 'status', { id: 'srv_mc_01', status: 'STOPPED' })).status).toBe(204);
  const resting = await restingWebProcess(awake!);
  const stopped = await notification(0);
  expect(stopped.args[3]).toMatch(/^(Ton serveur Survie entre potes est arrêté|Your server Survie entre potes is stopped)$/);
  // The interface's process has ended, and with it all it held (how much: bench/README.md).
  expect(existsSync(`/proc/${awake!.pid}`)).toBe(false);
  expect(webProcess()?.pid).toBe(resting.pid);
  expect(await visibleWindows()).toBe('');

  // Shown by a second launch: the page loads again, on the plans tab.
  const [me, catalog] = [await count('me'), await count('catalog')];
  expect(await launchProgram(['--toggle']).exited).toBe(0);
  const window = await waitFor('the window shown', async () => (await visibleWindows()) || undefined);
  await waitFor('the page to load again', async () => ((await count('me')) > me ? true : undefined));
  await waitFor('the plans tab to load its plans', async () => ((await count('catalog')) > catalog ? true : undefined));
  // The picture has gone: a click on the servers tab reaches the page.
  const servers = await count('servers');
  await waitFor('the servers tab opened by a click', async () => {
    await x11('xdotool', 'mousemove', '--window', window, '128', '82', 'click', '1');
    return (await count('servers')) > servers ? true : undefined;
  });
  // The woken page's watcher went on from the resting page's list: nothing was announced twice.
  expect(server.calls('Notify')).toHaveLength(1);
});

it('a click on a notification of the resting page wakes it on the servers tab', async () => {
  server = await NotificationServer.start();
  await startHiddenOnPlans(3);
  const awake = webProcess();
  expect((await devService().adminCall('POST', 'status', { id: 'srv_mc_01', status: 'STOPPED' })).status).toBe(204);
  await restingWebProcess(awake!);
  await notification(0);

  const [me, servers, catalog] = [await count('me'), await count('servers'), await count('catalog')];
  await server.invoke(1);
  await waitFor('the window shown', async () => (await visibleWindows()) || undefined);
  await waitFor('the page to load again', async () => ((await count('me')) > me ? true : undefined));
  await waitFor('the servers tab to load its list', async () => ((await count('servers')) > servers ? true : undefined));
  // Given the time to open the plans tab, where it rested, it never did.
  await new Promise((resolve) => setTimeout(resolve, 1500));
  expect(await count('catalog')).toBe(catalog);
});

it('does not rest a page whose window shows', async () => {
  await storeSignedInToken(devService());
  session = await Session.start();
  await waitFor('the window shown', async () => (await visibleWindows()) || undefined);
  expect(await session.rejection('plugin:window|rest', { document: 'rest.html', resume: 'index.html' })).toBe(
    'the window shows: its page cannot rest',
  );
  for (const [document, resume] of [
    ['https://example.com/', 'index.html'],
    ['rest.html', '../index.html'],
    ['rest.html', '/index.html'],
    ['rest.html', 'index.html#x'],
  ])
    expect(await session.rejection('plugin:window|rest', { document, resume })).toMatch(/^rest: (document|resume): a page path/);
  expect(await pageAddress()).toBe('/index.html');
});
