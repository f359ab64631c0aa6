// Toy overlay cost per frame in headless chromium (software WebGL): the JavaScript time of the
// frame callbacks, the WebGL draw calls, the CPU time of the renderer and GPU processes (where
// the software rasteriser runs), and what a hidden document costs, on the built
// preview's servers screen (its toys in view) and on the plans screen in a window tall enough
// to show all five game cards.
//   node bench/toys/overlay.bench.mjs [frames]
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { build, preview } from 'vite';
import { threadSnapshot, usageBetween } from '../desktop/proc.mjs';

const FRAMES = Number(process.argv[2] ?? 600);
const UI = join(import.meta.dirname, '..', '..', 'ui');
const CONFIG = join(UI, 'vite.config.ts');

async function serve(root) {
  const outDir = mkdtempSync(join(tmpdir(), 'velto-toys-bench-'));
  process.env.NODE_ENV = 'production';
  await build({ configFile: CONFIG, root, mode: 'production', logLevel: 'error', build: { outDir, emptyOutDir: true, chunkSizeWarningLimit: 1000 } });
  const server = await preview({ configFile: CONFIG, root, logLevel: 'error', build: { outDir }, preview: { host: '127.0.0.1', port: 0 } });
  return { url: server.resolvedUrls.local[0].replace(/\/$/, ''), close: async () => { await server.close(); rmSync(outDir, { recursive: true, force: true }); } };
}

// Times every frame callback and counts draw calls, without touching the overlay's code.
function instrument() {
  // Frame callbacks of one frame share their timestamp: their times add up to the frame's.
  const stats = { times: new Map(), draws: 0, frames: 0, recording: false };
  window.toyBench = stats;
  const request = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) =>
    request((now) => {
      const start = performance.now();
      callback(now);
      if (stats.recording) stats.times.set(now, (stats.times.get(now) ?? 0) + performance.now() - start);
    });
  for (const name of ['drawElements', 'drawArrays', 'drawElementsInstanced', 'drawArraysInstanced']) {
    const original = WebGL2RenderingContext.prototype[name];
    WebGL2RenderingContext.prototype[name] = function (...args) {
      if (stats.recording) stats.draws++;
      return original.apply(this, args);
    };
  }
}

// Chromium's processes below this one, by their --type (the browser process has none).
function chromiumRole(pid) {
  try {
    const line = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
    if (!/chrom/.test(line.split('\0')[0])) return 'other';
    return line.match(/--type=([\w-]+)/)?.[1] ?? 'browser';
  } catch {
    return 'other';
  }
}

// The frames' JavaScript, and the CPU milliseconds of each chromium process over the same frames.
async function measure(page, frames, hidden) {
  const before = threadSnapshot(process.pid, chromiumRole);
  const started = performance.now();
  const figures = await measureInPage(page, frames, hidden);
  const seconds = (performance.now() - started) / 1000;
  const usage = usageBetween(before, threadSnapshot(process.pid, chromiumRole), seconds);
  return { ...figures, seconds, cpu: usage.milliseconds };
}

function measureInPage(page, frames, hidden) {
  return page.evaluate(
    ({ frames, hidden }) =>
      new Promise((done) => {
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
        const stats = window.toyBench;
        Object.assign(stats, { times: new Map(), draws: 0, frames: 0, recording: true });
        const tick = () => {
          if (++stats.frames < frames) return requestAnimationFrame(tick);
          stats.recording = false;
          done({ times: [...stats.times.values()], draws: stats.draws, frames: stats.frames });
        };
        requestAnimationFrame(tick);
      }),
    { frames, hidden },
  );
}

function quantile(sorted, q) {
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? NaN;
}

// The bench's own tick is among each frame's callbacks; it costs next to nothing.
function summary({ times, draws, frames, seconds, cpu }) {
  const sorted = [...times].sort((a, b) => a - b);
  const perFrame = (role) => (cpu[role] ?? 0) / frames;
  return {
    median: quantile(sorted, 0.5),
    p95: quantile(sorted, 0.95),
    drawsPerFrame: draws / frames,
    framesPerSecond: frames / seconds,
    rendererPerFrame: perFrame('renderer'),
    gpuPerFrame: perFrame('gpu-process'),
  };
}

async function run(browser, label, url, prepare, viewport = { width: 960, height: 620 }) {
  const page = await browser.newPage({ viewport });
  await page.addInitScript(instrument);
  if (prepare) await page.addInitScript(prepare);
  await page.goto(url);
  try {
    await page.waitForFunction(() => document.documentElement.dataset.toys === 'on', undefined, { timeout: 30_000 });
  } catch {
    console.log(`${label}: the overlay did not start; skipped`);
    return page.close();
  }
  const toys = await page.evaluate(() => {
    const inView = (a) => { const r = a.getBoundingClientRect(); return r.width > 0 && r.bottom > 0 && r.top < innerHeight; };
    return new Set([...document.querySelectorAll('[data-toy-card]')].filter(inView).map((a) => a.dataset.toyCard)).size;
  });
  await measure(page, 120, false); // let the toys grow in
  const shown = summary(await measure(page, FRAMES, false));
  const hidden = summary(await measure(page, FRAMES, true));
  const ms = (v) => `${v.toFixed(3)} ms`;
  console.log(
    `${label} (${toys} toys, ${FRAMES} frames): frame JS median ${ms(shown.median)}, p95 ${ms(shown.p95)}, ` +
      `${shown.drawsPerFrame.toFixed(1)} draw calls/frame, ${shown.framesPerSecond.toFixed(0)} frames/s, ` +
      `CPU a frame: renderer ${ms(shown.rendererPerFrame)}, GPU process ${ms(shown.gpuPerFrame)}; ` +
      `hidden: median ${ms(hidden.median)}, ${hidden.drawsPerFrame.toFixed(1)} draw calls/frame, ` +
      `CPU a frame: renderer ${ms(hidden.rendererPerFrame)}, GPU process ${ms(hidden.gpuPerFrame)}`,
  );
  await page.close();
}

const signedIn = () => localStorage.setItem('velto.mock.token', 'preview');
const app = await serve(UI);
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--use-angle=swiftshader', '--enable-unsafe-swiftshader'] });
try {
  await run(browser, 'servers screen', `${app.url}/?tab=servers`, signedIn);
  await run(browser, 'plans screen', `${app.url}/?tab=offers`, signedIn, { width: 960, height: 1400 });
} finally {
  await browser.close();
  await app.close();
}
