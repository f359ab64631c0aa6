// The whole program against WebKitGTK's MiniBrowser, side by side on one private desktop
// (scripts/with-desktop.sh: Xvfb, metacity, a private bus and keyring): start-up to the first
// frame of the title bar and of the screen, memory of every process 5 s after the screen
// shows, and the CPU time of every process while shown, hidden and minimised, with the frames
// each presents while shown; signed in, memory after a minute hidden by F3 and the time from
// F3 (and from `velto-desktop --toggle`) on the hidden program to its first frame on screen.
//
//   scripts/with-desktop.sh -- node bench/desktop/run.mjs OUT.json [--runs N] [--idle SECONDS] [--idle-pairs N]
//     [--idle-only | --hidden-only] [--hidden SECONDS] [--toggles N]
//
// Velto runs from build/ (release); the signed-in runs use build-dev/ against the dev service,
// MiniBrowser shows the same built interface (preview mode) from a local server. Runs of the
// two programs alternate, after a warm-up of both. Figures only: nothing here fails on a time.
import { execFile, spawn } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize } from 'node:path';
import { promisify } from 'node:util';
import { descendants, processName, threadSnapshot, usageBetween } from './proc.mjs';

const run = promisify(execFile);
const root = join(import.meta.dirname, '..', '..');
const args = process.argv.slice(2);
const outFile = args[0];
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? Number(args[at + 1]) : fallback;
};
const RUNS = option('--runs', 10);
const IDLE_SECONDS = option('--idle', 20);
const IDLE_PAIRS = option('--idle-pairs', 3);
const MEMORY_RUNS = Math.min(3, RUNS);
const SETTLE_MS = 5000;
const HIDDEN_MS = option('--hidden', 60) * 1000;
const TOGGLE_RUNS = option('--toggles', 20);

const probe = join(root, 'build-bench', 'bench', 'first_paint_probe');
const release = join(root, 'build', 'velto-desktop');
const dev = join(root, 'build-dev', 'velto-desktop');
const miniBrowser = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const interfaceDir = join(root, 'build', 'ui-dist');
// MiniBrowser's toolbar is 38 px high: this window size gives its web view our 960 by 620.
const MINIBROWSER_WINDOW = '960x658';
const PREVIEW_TOKEN = ['velto.mock.token', 'velto_preview_3f9c2a7d1e'];
const DEV_SERVICE = 'http://127.0.0.1:3000';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

for (const file of [probe, release, dev, miniBrowser, join(interfaceDir, 'index.html')])
  if (!existsSync(file)) throw new Error(`${file} is missing (make bench builds it)`);

// ---- the built interface over http, for MiniBrowser ----
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2' };
let seeded = false;
const server = createServer((request, response) => {
  const path = new URL(request.url, 'http://x').pathname;
  if (path === '/__bench/seed') {
    // Stores the preview's session, then says so.
    response.writeHead(200, { 'content-type': 'text/html' });
    response.end(`<script>localStorage.setItem(${JSON.stringify(PREVIEW_TOKEN[0])}, ${JSON.stringify(PREVIEW_TOKEN[1])});
      fetch('/__bench/seeded');</script>`);
    return;
  }
  if (path === '/__bench/floor') {
    // The least a WebKit program can show: one colour, no script, no font.
    response.writeHead(200, { 'content-type': 'text/html' });
    response.end('<!doctype html><body style="margin:0;background:#a093ff"></body>');
    return;
  }
  if (path === '/__bench/seeded') {
    seeded = true;
    response.end();
    return;
  }
  let file = join(interfaceDir, normalize(path));
  if (!file.startsWith(interfaceDir) || !existsSync(file) || path === '/') file = join(interfaceDir, 'index.html');
  response.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
  response.end(readFileSync(file));
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const pageUrl = `http://127.0.0.1:${server.address().port}/`;

// ---- one program under the probe ----
// The engine's painting policy of Velto where GL is software only (src/shell/software_gl.cpp): no
// accelerated compositor, so no frame buffers handed to the host, and the render node named
// rather than asked of EGL in the host (this machine has none).
const PAINTED = {
  WEBKIT_DISABLE_COMPOSITING_MODE: '1',
  WEBKIT_DISABLE_DMABUF_RENDERER: '1',
  WEBKIT_WEB_RENDER_DEVICE_FILE: '/dev/dri/none',
};
const programs = {
  veltoSignedOut: { command: [release], screen: 'signin' },
  veltoSignedIn: { command: [dev], screen: 'servers' },
  miniBrowser: { command: [miniBrowser, '--bg-color=#08080b', pageUrl], screen: 'signin', resize: MINIBROWSER_WINDOW },
  // The engine's floor: MiniBrowser showing a page of the stage's colour alone.
  floor: { command: [miniBrowser, '--bg-color=#08080b', `${pageUrl}__bench/floor`], screen: 'signin', resize: MINIBROWSER_WINDOW },
};
// The same two with the painting policy Velto has on this machine.
programs.painted = { ...programs.miniBrowser, env: PAINTED };
programs.floorPainted = { ...programs.floor, env: PAINTED };
// And with the compositor switch alone, the engine's host then still opening EGL: the anchor as
// first measured, before the host's own EGL work was known.
const SWITCH_ALONE = { WEBKIT_DISABLE_COMPOSITING_MODE: '1' };
programs.switchAlone = { ...programs.miniBrowser, env: SWITCH_ALONE };
programs.floorSwitchAlone = { ...programs.floor, env: SWITCH_ALONE };

// Starts the program; resolves once its screen showed, with the probe's figures, a stop() and a
// countFrames(seconds) that has the probe count the frames presented in the view.
function start(program, screen = program.screen) {
  const options = ['--screen', screen];
  if (program.resize) options.push('--resize', program.resize);
  const child = spawn(probe, [...options, '--', ...program.command], {
    env: { ...process.env, ...program.env },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  let output = '';
  let shown = false;
  const answers = [];
  const ended = new Promise((resolve) => child.once('exit', resolve));
  const stop = async () => {
    child.stdin.end();
    await ended;
  };
  const countFrames = (seconds) =>
    new Promise((resolve) => {
      answers.push(resolve);
      child.stdin.write(`frames ${seconds}\n`);
    });
  // Shows the hidden window by pressing `key` or by running `command` (an array of words).
  const show = ({ key, command }) =>
    new Promise((resolve) => {
      answers.push(resolve);
      child.stdin.write(key ? `show key ${key}\n` : `show run ${command.join(' ')}\n`);
    });
  return new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => {
      output += chunk;
      let newline;
      while ((newline = output.indexOf('\n')) >= 0) {
        const figures = JSON.parse(output.slice(0, newline));
        output = output.slice(newline + 1);
        if (shown) {
          answers.shift()?.(figures);
          continue;
        }
        shown = true;
        if (figures.screen === null) stop().then(() => reject(new Error(`${program.command[0]}: the ${screen} screen never showed`)));
        else resolve({ ...figures, stop, countFrames, show });
      }
    });
    ended.then(() => {
      if (!shown) reject(new Error(`${program.command[0]}: the probe ended without figures`));
      for (const answer of answers.splice(0)) answer(null);
    });
  });
}

// ---- /proc figures of a process and its descendants ----
// Proportional, resident and unique set sizes in kB (smaps_rollup).
function memoryOf(pid) {
  const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(text)?.[1] ?? 0);
  return {
    pss: field('Pss'),
    rss: field('Rss'),
    uss: field('Private_Clean') + field('Private_Dirty'),
  };
}

// The same figures per mapping, summed by what is mapped (a library's file name, [heap],
// [anon] for anonymous memory), the largest first: where a process's memory goes.
function memoryByMapping(pid, largest = 12) {
  const groups = {};
  let group = null;
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const mapping = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (mapping) {
      const name = (mapping[1] || '[anon]').replace(/^.*\//, '');
      group = groups[name] ??= { pss: 0, rss: 0, uss: 0 };
      continue;
    }
    const field = /^(Pss|Rss|Private_Clean|Private_Dirty):\s+(\d+)/.exec(line);
    if (!field || !group) continue;
    const key = field[1] === 'Pss' ? 'pss' : field[1] === 'Rss' ? 'rss' : 'uss';
    group[key] += Number(field[2]);
  }
  return Object.fromEntries(Object.entries(groups).sort((a, b) => b[1].pss - a[1].pss).slice(0, largest));
}

const WEB_PROCESS = 'WebKitWebProces';

// Web processes on the machine outside the tree: they share the engine's pages with it, which
// lowers its PSS and USS.
function otherWebProcesses(tree) {
  const own = new Set(tree);
  let count = 0;
  for (const entry of readdirSync('/proc')) {
    if (/^\d+$/.test(entry) && !own.has(Number(entry)) && processName(Number(entry)) === WEB_PROCESS) count++;
  }
  return count;
}

function memoryOfTree(pid) {
  const tree = descendants(pid);
  const total = { pss: 0, rss: 0, uss: 0, byProcess: {}, otherWebProcesses: otherWebProcesses(tree) };
  for (const member of tree) {
    try {
      const figures = memoryOf(member);
      total.pss += figures.pss;
      total.rss += figures.rss;
      total.uss += figures.uss;
      const name = processName(member);
      const own = (total.byProcess[name] ??= { pss: 0, rss: 0, uss: 0 });
      for (const kind of ['pss', 'rss', 'uss']) own[kind] += figures[kind];
      if (name === WEB_PROCESS) total.webProcessMappings = memoryByMapping(member);
    } catch {
      // gone meanwhile
    }
  }
  return total;
}

// The CPU time of every thread of the tree over `seconds` (per cent of one core, in all and by
// process, from the threads' nanoseconds on a CPU) and every thread's wake-ups a second.
// With `frames`, the probe counts the frames presented in the view over the same window.
async function cpuOver(shown, seconds, { frames = false } = {}) {
  const before = threadSnapshot(shown.pid);
  const counted = frames ? shown.countFrames(seconds) : sleep(seconds * 1000);
  const frameCount = await counted;
  const usage = usageBetween(before, threadSnapshot(shown.pid), seconds);
  return frames ? { ...usage, frames: frameCount } : usage;
}

const x11 = (...command) => run(command[0], command.slice(1));

// ---- the dev service, a signed-in keyring and a signed-in preview ----
async function startDevService() {
  const service = spawn('node', [join(root, 'tools/dev-service/server.mjs'), '--quiet'], { stdio: 'ignore' });
  for (let i = 0; i < 200; i++) {
    try {
      if ((await fetch(`${DEV_SERVICE}/__admin/health`)).ok) return service;
    } catch {
      // not listening yet
    }
    await sleep(50);
  }
  throw new Error('the dev service did not start');
}

// Signs in with the dev service's device flow and stores the token where the dev build looks.
async function signInDevBuild() {
  const post = (path, body) =>
    fetch(`${DEV_SERVICE}${path}`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body ?? {}) });
  const { device_code } = await (await post('/api/desktop/login')).json();
  await post('/__admin/approve');
  const { access_token } = await (await post('/api/desktop/token', { device_code })).json();
  if (typeof access_token !== 'string') throw new Error('the dev service gave no token');
  await new Promise((resolve, reject) => {
    const store = spawn(
      'secret-tool',
      ['store', '--label=Velto', 'service', 'gg.velto.desktop-dev', 'username', 'session', 'target', 'default', 'application', 'velto-desktop'],
      { stdio: ['pipe', 'ignore', 'inherit'] },
    );
    store.once('exit', (code) => (code === 0 ? resolve() : reject(new Error('secret-tool store failed'))));
    store.stdin.end(access_token);
  });
}

async function signInPreview() {
  const browser = spawn(miniBrowser, [`${pageUrl}__bench/seed`], { stdio: 'ignore' });
  for (let i = 0; i < 400 && !seeded; i++) await sleep(50);
  await sleep(500);
  browser.kill('SIGTERM');
  await new Promise((resolve) => (browser.exitCode !== null ? resolve() : browser.once('exit', resolve)));
  if (!seeded) throw new Error('the preview session was not stored');
}

// When the program's reads reached the dev service, in ms from `started` (the log keeps the
// arrival of each request).
async function serviceArrivals(started) {
  const log = await (await fetch(`${DEV_SERVICE}/__admin/requests`)).json();
  const arrival = {};
  for (const entry of log.recent) {
    const name = entry.path.replace('/api/desktop/', '');
    if (entry.method === 'GET' && !(name in arrival)) arrival[name] = Date.parse(entry.at) - started;
  }
  return arrival;
}

// ---- the measures ----
async function warmUp() {
  for (const program of [programs.veltoSignedOut, programs.miniBrowser, programs.painted]) {
    const shown = await start(program);
    await sleep(1000);
    await shown.stop();
  }
}

// Alternated runs of Velto and MiniBrowser; memory on the first few runs of each.
// With `floor`, a third program joins the rotation.
async function startUp(velto, anchorScreen, withFloor) {
  const rotation = [
    ['velto', velto],
    ['anchor', { ...programs.miniBrowser, screen: anchorScreen }],
    ['painted', { ...programs.painted, screen: anchorScreen }],
    ['switchAlone', { ...programs.switchAlone, screen: anchorScreen }],
  ];
  if (withFloor)
    rotation.push(['floor', programs.floor], ['floorPainted', programs.floorPainted], ['floorSwitchAlone', programs.floorSwitchAlone]);
  const pairs = [];
  for (let i = 0; i < RUNS; i++) {
    const pair = {};
    for (const [name, program] of rotation) {
      const watchService = name === 'velto' && program === programs.veltoSignedIn;
      if (watchService) await fetch(`${DEV_SERVICE}/__admin/requests`, { method: 'DELETE' });
      const started = Date.now();
      const shown = await start(program);
      if (watchService) shown.service = await serviceArrivals(started);
      if (i < MEMORY_RUNS) {
        await sleep(SETTLE_MS);
        shown.memory = memoryOfTree(shown.pid);
      }
      await shown.stop();
      const { stop, countFrames, show, ...figures } = shown;
      pair[name] = figures;
    }
    pairs.push(pair);
  }
  return pairs;
}

// The signed-in program shown, then hidden by F3 for a minute: its memory both ways, then the
// warm toggle: F3 on the hidden program, and `velto-desktop --toggle`, to the first frame shown.
async function hiddenAndToggles() {
  const figures = { hiddenSeconds: HIDDEN_MS / 1000, key: [], command: [] };
  const velto = await start(programs.veltoSignedIn);
  try {
    await sleep(SETTLE_MS);
    figures.shown = memoryOfTree(velto.pid);
    await x11('xdotool', 'key', 'F3');
    await sleep(HIDDEN_MS);
    figures.hidden = memoryOfTree(velto.pid);
    for (const [list, how] of [
      [figures.key, { key: 'F3' }],
      [figures.command, { command: [dev, '--toggle'] }],
    ]) {
      for (let i = 0; i < TOGGLE_RUNS; i++) {
        list.push(await velto.show(how));
        await sleep(1000);
        await x11('xdotool', 'key', 'F3');
        await sleep(1500);
      }
    }
  } finally {
    await velto.stop();
  }
  return figures;
}

// Velto shown, hidden by F3, shown again and minimised; the frames it presents while shown.
async function idleVelto() {
  const figures = {};
  const velto = await start(programs.veltoSignedOut);
  await sleep(3000);
  figures.shown = await cpuOver(velto, IDLE_SECONDS, { frames: true });
  await x11('xdotool', 'key', 'F3');
  await sleep(1000);
  figures.hidden = await cpuOver(velto, IDLE_SECONDS);
  await x11('xdotool', 'key', 'F3');
  await sleep(1000);
  await x11('xdotool', 'windowminimize', String(velto.window));
  await sleep(1000);
  figures.minimised = await cpuOver(velto, IDLE_SECONDS);
  await velto.stop();
  return figures;
}

// MiniBrowser on the same page, shown, then minimised.
async function idleAnchor() {
  const figures = {};
  const anchor = await start(programs.miniBrowser);
  await sleep(3000);
  figures.shown = await cpuOver(anchor, IDLE_SECONDS, { frames: true });
  await x11('xdotool', 'windowminimize', String(anchor.window));
  await sleep(1000);
  figures.minimised = await cpuOver(anchor, IDLE_SECONDS);
  await anchor.stop();
  return figures;
}

// Pairs of the two, the one that goes first alternating from pair to pair.
async function idle() {
  const pairs = [];
  for (let i = 0; i < IDLE_PAIRS; i++) {
    const pair = {};
    if (i % 2 === 0) {
      pair.velto = await idleVelto();
      pair.anchor = await idleAnchor();
    } else {
      pair.anchor = await idleAnchor();
      pair.velto = await idleVelto();
    }
    pairs.push(pair);
  }
  return pairs;
}

// --idle-only: the idle measures alone, for a quicker look at them.
const IDLE_ONLY = args.includes('--idle-only');
// --hidden-only: the signed-in memory while hidden and the warm toggles alone.
const HIDDEN_ONLY = args.includes('--hidden-only');
const results = { runs: RUNS, idleSeconds: IDLE_SECONDS, idlePairs: IDLE_PAIRS };
try {
  await warmUp();
  if (IDLE_ONLY) {
    results.idle = await idle();
    writeFileSync(outFile, JSON.stringify(results, null, 2));
    process.exit(0);
  }
  if (!HIDDEN_ONLY) {
    results.signedOut = await startUp(programs.veltoSignedOut, 'signin', true);
    results.idle = await idle();
  }
  const service = await startDevService();
  try {
    await signInDevBuild();
    await signInPreview();
    // One start of each to load the signed-in screens' code and data once before timing.
    for (const program of [programs.veltoSignedIn, { ...programs.miniBrowser, screen: 'servers' }]) await (await start(program)).stop();
    if (!HIDDEN_ONLY) results.signedIn = await startUp(programs.veltoSignedIn, 'servers');
    results.hidden = await hiddenAndToggles();
  } finally {
    service.kill('SIGTERM');
  }
} finally {
  server.close();
}
writeFileSync(outFile, JSON.stringify(results, null, 2));
