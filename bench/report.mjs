// Prints the one table of `make bench` from the figures its steps left in a results folder:
// measure, Velto, MiniBrowser and the ratio to it, MiniBrowser with Velto's painting policy on
// this machine (no accelerated compositor) and the ratio to it, runs, spread. Also writes it as
// Markdown (table.md) there.
//
//   node bench/report.mjs RESULTS_DIR
//
// desktop.json   bench/desktop/run.mjs (start-up, memory, idle)
// assets.json    asset_serving_bench --benchmark_format=json
// sizes.jsonl    asset_serving_bench --sizes
// *.rows.tsv     rows of other suites (bench/*/run.sh): measure, Velto, anchor, ratio, runs, spread
import { existsSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const dir = process.argv[2];
const read = (name) => (existsSync(join(dir, name)) ? readFileSync(join(dir, name), 'utf8') : undefined);
const rows = [];
const row = (measure, velto, anchor, ratio, runs, spread, painted, paintedRatio) =>
  rows.push([measure, velto, anchor, ratio, painted, paintedRatio, runs, spread].map((v) => String(v ?? '—')));

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (sorted.length - 1) * q;
  const low = Math.floor(at);
  return sorted[low] + (sorted[Math.min(low + 1, sorted.length - 1)] - sorted[low]) * (at - low);
};
const ms = (value) => `${Math.round(value)} ms`;
const mb = (kb) => `${(kb / 1024).toFixed(0)} MB`;
const pct = (value) => `${value.toFixed(1)} %`;
const fixed = (value) => value.toFixed(2);
const interquartile = (values, format) => `${format(quantile(values, 0.25))}–${format(quantile(values, 0.75))}`;

// Velto against the two anchors run by run (the runs alternate): medians, the median of the
// pairwise ratios and their interquartile ranges. `anchors` names the pair's two anchors:
// MiniBrowser as it comes, and with Velto's painting policy.
function paired(measure, pairs, pick, format, { ratio = true, anchors = ['anchor', 'painted'], labels = ['ratio', 'same policy'] } = {}) {
  const usable = pairs.filter((p) => pick(p.velto) != null && pick(p[anchors[0]]) != null);
  if (usable.length === 0) return row(measure, 'not seen', undefined, undefined, 0);
  const velto = median(usable.map((p) => pick(p.velto)));
  const against = (name) => {
    const seen = usable.filter((p) => p[name] && pick(p[name]) != null);
    if (seen.length === 0) return { value: undefined, ratio: undefined, spread: undefined };
    const value = format(median(seen.map((p) => pick(p[name]))));
    const ratios = seen.filter((p) => pick(p[name]) > 0).map((p) => pick(p.velto) / pick(p[name]));
    if (!ratio || ratios.length === 0) return { value, ratio: undefined, spread: undefined };
    return { value, ratio: fixed(median(ratios)), spread: interquartile(ratios, fixed) };
  };
  const [plain, painted] = anchors.map(against);
  const spread = [plain.spread && `${labels[0]} ${plain.spread}`, painted.spread && `${labels[1]} ${painted.spread}`].filter(Boolean).join('; ');
  row(measure, format(velto), plain.value, plain.ratio, usable.length, spread || undefined, painted.value, painted.ratio);
}

// Other WebKit processes on the machine beside the measured ones, which share the engine's
// pages and lower PSS and USS (RSS stays).
function otherWebKitNote(pairs) {
  const counts = pairs.flatMap((p) => Object.values(p).map((f) => f?.memory?.otherWebProcesses)).filter((n) => n != null);
  if (counts.length === 0) return undefined;
  const most = Math.max(...counts);
  return most === 0 ? 'no other WebKit program ran' : `other web processes on the machine: ${Math.min(...counts)}–${most}`;
}

function alone(measure, values, format) {
  if (values.length === 0) return row(measure, 'not seen', undefined, undefined, 0);
  row(measure, format(median(values)), undefined, undefined, values.length, interquartile(values, format));
}

const desktop = read('desktop.json') && JSON.parse(read('desktop.json'));
if (desktop) {
  for (const [label, key, screen] of [
    ['signed out', 'signedOut', 'sign-in screen'],
    ['signed in', 'signedIn', 'server cards'],
  ]) {
    const pairs = desktop[key];
    if (!pairs) continue;
    paired(`start to ${screen} (${label})`, pairs, (f) => f.screen, ms);
    if (pairs.every((p) => p.floor)) {
      paired(`start to ${screen} against the one-colour page (${label}; anchors: that page)`, pairs, (f) => f.screen, ms, { anchors: ['floor', 'floorPainted'] });
      paired(`start to first paint, one-colour page (${label}; Velto column: MiniBrowser, that page)`, pairs.map((p) => ({ velto: p.floor, anchor: p.anchor, painted: p.floorPainted })), (f) => f.screen, ms);
    }
    if (key === 'signedIn') {
      paired(`start to signed-in layout`, pairs, (f) => f.layout, ms);
      paired(`signed-in layout to server cards`, pairs, (f) => (f.layout == null || f.screen == null ? null : f.screen - f.layout), ms, { ratio: false });
      for (const read of ['me', 'servers'])
        alone(`start to GET /${read} at the dev service`, pairs.map((p) => p.velto.service?.[read]).filter((v) => v != null), ms);
    }
    paired(`start to title bar (${label})`, pairs, (f) => f.titleBar, ms);
    // Against MiniBrowser with the compositor switch alone (its host still opens EGL), and that
    // program's one-colour page where the run has it.
    if (pairs.every((p) => p.switchAlone)) {
      const switchAlone = { anchors: ['switchAlone', 'floorSwitchAlone'], labels: ['switch alone', 'its one-colour page'] };
      paired(`start to ${screen} (${label}; anchors: MiniBrowser with the compositor switch alone, and its one-colour page)`, pairs, (f) => f.screen, ms, switchAlone);
      paired(`start to title bar (${label}; anchors: MiniBrowser with the compositor switch alone)`, pairs, (f) => f.titleBar, ms, switchAlone);
    }
    alone(
      `window mapped to title bar (${label})`,
      pairs.map((p) => p.velto).filter((f) => f.titleBar != null && f.mapped != null).map((f) => f.titleBar - f.mapped),
      ms,
    );
    const withMemory = pairs.filter((p) => p.velto.memory && p.anchor.memory);
    const note = otherWebKitNote(withMemory);
    if (note) row(`memory (${label}): ${note}`, undefined, undefined, undefined, withMemory.length);
    for (const kind of ['pss', 'rss', 'uss'])
      paired(`memory ${kind.toUpperCase()}, all processes (${label})`, withMemory, (f) => f.memory?.[kind], mb);
    for (const kind of ['pss', 'rss', 'uss'])
      paired(`memory ${kind.toUpperCase()}, web process (${label})`, withMemory, (f) => f.memory?.byProcess?.WebKitWebProces?.[kind], mb);
    const switchMemory = pairs.filter((p) => p.switchAlone?.memory && p.velto.memory);
    if (switchMemory.length)
      paired(`memory PSS, all processes (${label}; anchor: MiniBrowser with the compositor switch alone)`, switchMemory, (f) => f.memory?.pss, mb, { anchors: ['switchAlone', 'none'], labels: ['switch alone', ''] });
    const floorMemory = pairs.filter((p) => p.floor?.memory && p.anchor.memory);
    if (floorMemory.length)
      for (const kind of ['pss', 'rss', 'uss'])
        paired(`memory ${kind.toUpperCase()}, all processes, against the one-colour page (${label}; anchors: that page)`, floorMemory, (f) => f.memory?.[kind], mb, { anchors: ['floor', 'floorPainted'] });
  }
  if (desktop.hidden) hiddenRows(desktop.hidden, desktop.signedIn ?? []);
  const idle = desktop.idle;
  if (Array.isArray(idle) && idle.length) idleRows(idle, desktop.idleSeconds);
}

// Memory after a while hidden by F3 beside the same program's shown figures, against the
// anchors shown on the same page (the signed-in runs' medians), and the warm toggles.
function hiddenRows(hidden, signedIn) {
  const shownAnchor = (name, kind) => {
    const values = signedIn.map((p) => p[name]?.memory?.[kind]).filter((v) => v != null);
    return values.length ? median(values) : undefined;
  };
  for (const [state, figures] of [
    ['shown', hidden.shown],
    [`hidden ${hidden.hiddenSeconds} s by F3`, hidden.hidden],
  ]) {
    if (!figures) continue;
    for (const kind of ['pss', 'rss', 'uss']) {
      const anchor = shownAnchor('anchor', kind);
      const painted = shownAnchor('painted', kind);
      row(
        `memory ${kind.toUpperCase()}, all processes, ${state} (signed in; anchors shown)`,
        mb(figures[kind]),
        anchor && mb(anchor),
        anchor && fixed(figures[kind] / anchor),
        1,
        `web process ${mb(figures.byProcess?.WebKitWebProces?.[kind] ?? 0)}; other web processes on the machine: ${figures.otherWebProcesses ?? '?'}`,
        painted && mb(painted),
        painted && fixed(figures[kind] / painted),
      );
    }
  }
  if (hidden.hidden && signedIn.some((p) => p.switchAlone?.memory)) {
    const anchor = shownAnchor('switchAlone', 'pss');
    row(
      `memory PSS, all processes, hidden ${hidden.hiddenSeconds} s by F3 (signed in; anchor: MiniBrowser with the compositor switch alone, shown)`,
      mb(hidden.hidden.pss),
      mb(anchor),
      fixed(hidden.hidden.pss / anchor),
      1,
      '',
    );
  }
  for (const [label, list] of [
    ['F3 on the hidden program', hidden.key],
    ['velto-desktop --toggle on the hidden program', hidden.command],
  ]) {
    const painted = (list ?? []).map((f) => f?.painted).filter((v) => v != null);
    const mapped = (list ?? []).map((f) => f?.mapped).filter((v) => v != null);
    if (painted.length === 0) {
      row(`${label} to its first frame on screen`, 'not seen', undefined, undefined, 0);
      continue;
    }
    row(
      `${label} to its first frame on screen`,
      ms(median(painted)),
      undefined,
      undefined,
      painted.length,
      `${interquartile(painted, ms)}, most ${ms(Math.max(...painted))}; to the map ${ms(median(mapped))}; first after hiding ${ms(painted[0])}`,
    );
  }
}

// Idle cost from alternated pairs: medians of each side, the median of the pairwise ratios
// and their range (there are only a few pairs).
function idleRows(pairs, seconds) {
  const range = (values, format) => `${format(Math.min(...values))}–${format(Math.max(...values))}`;
  const pct2 = (value) => `${value.toFixed(2)} %`;
  const web = (figures) => figures.processes?.WebKitWebProces ?? 0;
  const wakes = (figures) => figures.wakeUpsPerSecond?.WebKitWebProces ?? 0;
  for (const [label, veltoState, anchorState, format] of [
    ['shown and idle (of one core)', 'shown', 'shown', pct],
    ['hidden by F3 (anchor minimised)', 'hidden', 'minimised', pct2],
    ['minimised (anchor minimised)', 'minimised', 'minimised', pct2],
  ]) {
    const of = (measure) => ({
      velto: pairs.map((p) => measure(p.velto[veltoState])),
      anchor: pairs.map((p) => measure(p.anchor[anchorState])),
    });
    const total = of((f) => f.percent);
    const ratios = total.velto.map((v, i) => v / total.anchor[i]).filter(Number.isFinite);
    const webShare = of(web);
    const woke = of(wakes);
    row(
      `CPU over ${seconds} s, ${label}`,
      format(median(total.velto)),
      format(median(total.anchor)),
      ratios.length ? fixed(median(ratios)) : undefined,
      pairs.length,
      `${ratios.length ? `ratio ${range(ratios, fixed)}; ` : ''}web process ${format(median(webShare.velto))} against ${format(median(webShare.anchor))}, ` +
        `${median(woke.velto).toFixed(1)} against ${median(woke.anchor).toFixed(1)} wake-ups/s`,
    );
  }
  // Frames the view presented while shown (grabs that changed the view), and the web
  // process's CPU time for each.
  const counted = pairs.filter((p) => p.velto.shown.frames?.changed > 0 && p.anchor.shown.frames?.changed > 0);
  if (counted.length === 0) return row('CPU per presented frame, web process, shown and idle', 'not seen', undefined, undefined, 0);
  const perFrame = (f) => f.milliseconds.WebKitWebProces / f.frames.changed;
  const fps = (f) => f.frames.changed / f.seconds;
  const damaged = (f) => f.frames.damaged / f.seconds;
  for (const [measure, pick, format, extra] of [
    ['CPU per presented frame, web process, shown and idle', perFrame, (v) => `${v.toFixed(1)} ms`],
    ['frames presented a second, shown and idle', fps, (v) => v.toFixed(1), damaged],
  ]) {
    const velto = counted.map((p) => pick(p.velto.shown));
    const anchor = counted.map((p) => pick(p.anchor.shown));
    const ratios = velto.map((v, i) => v / anchor[i]);
    const more = extra
      ? `; window drawn to ${median(counted.map((p) => extra(p.velto.shown))).toFixed(1)} against ${median(counted.map((p) => extra(p.anchor.shown))).toFixed(1)} times/s`
      : '';
    row(measure, format(median(velto)), format(median(anchor)), fixed(median(ratios)), counted.length, `ratio ${range(ratios, fixed)}${more}`);
  }
}

const assets = read('assets.json') && JSON.parse(read('assets.json'));
if (assets) {
  const byName = new Map(assets.benchmarks.map((b) => [b.name, b]));
  const microseconds = (b) => b.real_time * { ns: 1e-3, us: 1, ms: 1e3 }[b.time_unit];
  for (const [name, served] of byName) {
    if (!name.startsWith('serve/')) continue;
    const path = name.slice('serve'.length);
    const copy = byName.get(`copy${path}`);
    if (!copy) continue;
    const short = path.replace(/^\/assets\//, '').replace(/-[\w-]{8}\.(\w+)$/, '.$1');
    const speed = /three\.module/.test(path) ? `${(served.bytes_per_second / 1e6).toFixed(0)} MB/s` : '';
    row(`answer ${short} (anchor: copy of the bytes)`, `${microseconds(served).toFixed(1)} µs`, `${microseconds(copy).toFixed(2)} µs`, fixed(microseconds(served) / microseconds(copy)), served.iterations, speed);
  }
}

// The stored table and its files next to the figures the asset store was designed with.
const REFERENCE = {
  '/index.html': [180, 388],
  'index.js': [73110, 253567],
  'index.css': [6861, 33188],
  'three.module.js': [151842, 678495],
  'RoomEnvironment.js': [800, 1905],
  'models.js': [1738, 4306],
};
const sizes = read('sizes.jsonl');
if (sizes) {
  const entries = sizes.trim().split('\n').map((line) => JSON.parse(line));
  const stored = entries.reduce((sum, e) => sum + e.stored, 0);
  const served = entries.reduce((sum, e) => sum + e.served, 0);
  const bytes = (n) => n.toLocaleString('en-GB');
  for (const entry of entries) {
    const key = entry.path === '/index.html' ? entry.path : entry.path.replace(/^\/assets\//, '').replace(/-[\w-]{8}\.(\w+)$/, '.$1');
    const reference = REFERENCE[key];
    if (!reference) continue;
    row(`bytes of ${key} (stored / served)`, `${bytes(entry.stored)} / ${bytes(entry.served)}`, `${bytes(reference[0])} / ${bytes(reference[1])}`, fixed(entry.served / reference[1]), 1, '');
  }
  row(`bytes of the fonts, 7 files (stored)`, bytes(entries.filter((e) => e.path.endsWith('.woff2')).reduce((s, e) => s + e.stored, 0)), bytes(222707), '', 1, '');
  row(`bytes of the stored table (${entries.length} files)`, `${bytes(stored)} of ${bytes(served)}`, `${bytes(457238)} of ${bytes(1194549)}`, fixed(stored / 457238), 1, '');
}

for (const file of existsSync(dir) ? readdirSync(dir).filter((f) => f.endsWith('.rows.tsv')).sort() : [])
  for (const line of readFileSync(join(dir, file), 'utf8').split('\n'))
    if (line.trim()) row(...line.split('\t'));

const header = ['measure', 'Velto', 'MiniBrowser', 'ratio', 'MiniBrowser, same policy', 'ratio', 'runs', 'spread'];
const widths = header.map((h, i) => Math.max(h.length, ...rows.map((r) => r[i].length)));
const line = (cells) => cells.map((c, i) => (i === 0 ? c.padEnd(widths[i]) : c.padStart(widths[i]))).join('  ');
console.log(line(header));
console.log(widths.map((w) => '-'.repeat(w)).join('  '));
for (const r of rows) console.log(line(r));
writeFileSync(
  join(dir, 'table.md'),
  [`| ${header.join(' | ')} |`, `|${header.map(() => ' --- ').join('|')}|`, ...rows.map((r) => `| ${r.join(' | ')} |`)].join('\n') + '\n',
);
