import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, inject, it } from 'vitest';

// What the host embeds: one document, one application module, one style sheet and the seven
// font files at start, plus the modules the toy overlay loads on demand, and the resting page
// with its own module.

const dir = inject('previewDir');
const assets = readdirSync(join(dir, 'assets'));
const html = readFileSync(join(dir, 'index.html'), 'utf8');
const entryName = /src="\/assets\/([^"]+\.js)"/.exec(html)?.[1] ?? '';
const sheetName = /href="\/assets\/([^"]+\.css)"/.exec(html)?.[1] ?? '';

describe('built interface', () => {
  it('the document names one fingerprinted module and one style sheet, and has no inline script or style', () => {
    expect(readdirSync(dir).sort()).toEqual(['assets', 'index.html', 'rest.html', 'signed-out.html']);
    expect(entryName).toMatch(/^index-[\w-]{8}\.js$/);
    expect(sheetName).toMatch(/^index-[\w-]{8}\.css$/);
    expect(html.match(/<script/g)).toHaveLength(1);
    expect(html).not.toMatch(/<script(?![^>]*\bsrc=)|<style|style=/);
    expect(html).toMatch(/<html lang="fr">/);
    expect(html).toMatch(/<div id="root"><\/div>/);
  });

  // What the host serves while nobody is signed in: the same document, the sign-in screen drawn
  // in both languages, and the one inline script that puts one of them in place.
  it('the signed-out document is the document with the drawn screens and one script of its own', () => {
    const signedOut = readFileSync(join(dir, 'signed-out.html'), 'utf8');
    const templates = [...signedOut.matchAll(/<template id="signed-out-(fr|en)">([\s\S]*?)<\/template>/g)];
    expect(templates.map((match) => match[1])).toEqual(['fr', 'en']);
    expect(templates[0]?.[2]).toContain('Tes serveurs, sur ton PC.');
    expect(templates[1]?.[2]).toContain('Your servers, on your PC.');
    const inline = signedOut.match(/<script>/g) ?? [];
    expect(inline).toHaveLength(1);
    // Apart from what was added, it is the interface's document byte for byte.
    const added = signedOut.replace(/<template[\s\S]*<\/script>\n\s*/, '');
    expect(added).toBe(html);
  });

  it('ships the seven Inter Tight subsets as files of their own', () => {
    const fonts = assets.filter((name) => name.endsWith('.woff2')).map((name) => name.replace(/-[\w-]{8}\.woff2$/, ''));
    expect(fonts.sort()).toEqual(
      ['cyrillic', 'cyrillic-ext', 'greek', 'greek-ext', 'latin', 'latin-ext', 'vietnamese'].map((s) => `inter-tight-${s}-wght-normal`).sort(),
    );
    const css = readFileSync(join(dir, 'assets', sheetName), 'utf8');
    expect(css.match(/@font-face/g)).toHaveLength(7);
    expect(css.match(/format\("woff2-variations"\)/g)).toHaveLength(7);
    expect(css.match(/font-display:\s*swap/g)).toHaveLength(7);
  });

  // The engine holds the first paint while a font loads: the Latin subset, the one French and
  // English text use, is asked for from the document's head, as the style sheet names it.
  it('preloads the Latin subset the style sheet names, and no other font', () => {
    const preloads = [...html.matchAll(/<link rel="preload"[^>]*>/g)].map((match) => match[0]);
    expect(preloads).toHaveLength(1);
    const href = /href="\/(assets\/[^"]+)"/.exec(preloads[0] ?? '')?.[1] ?? '';
    expect(href).toMatch(/^assets\/inter-tight-latin-wght-normal-[\w-]{8}\.woff2$/);
    expect(preloads[0]).toMatch(/as="font"/);
    expect(preloads[0]).toMatch(/type="font\/woff2"/);
    // Fonts load in CORS mode: without the attribute the preload would not be reused.
    expect(preloads[0]).toMatch(/crossorigin/);
    expect(assets).toContain(href.replace('assets/', ''));
    const css = readFileSync(join(dir, 'assets', sheetName), 'utf8');
    const latinFace = css.split('@font-face').find((face) => face.includes(href.replace('assets/', '')));
    // Basic Latin and Latin-1 (U+0000-00FF, written U+?? once minified).
    expect(latinFace).toMatch(/unicode-range:\s*U\+(0000-00FF|\?\?)[,;}]/i);
    expect(readFileSync(join(dir, 'rest.html'), 'utf8')).not.toMatch(/rel="preload"/);
  });

  // The first release's application module was 253,567 bytes; the keyring states, the
  // background mode, the rest while hidden and the toys' drawing box have added a little since. The ceiling is there to
  // catch a library, the preview or the toys slipping into it (each tens of kilobytes), so it
  // keeps a small margin.
  it('keeps the application module within 260,000 bytes and three.js out of it', () => {
    const entry = join(dir, 'assets', entryName);
    expect(statSync(entry).size).toBeLessThanOrEqual(260_000);
    // Three.js's shader sources are the surest sign of it; it must come as a module of its own.
    const code = readFileSync(entry, 'utf8');
    expect(/gl_FragColor|#include <common>/.test(code)).toBe(false);
    expect(assets.some((name) => /^three\.module-[\w-]{8}\.js$/.test(name))).toBe(true);
    // The preview's sample data and pretend host load only in an ordinary browser.
    expect(code.includes('velto_preview_')).toBe(false);
    // Only the on-demand modules sit beside it.
    const others = assets.filter((name) => name.endsWith('.js') && name !== entryName);
    for (const name of others) expect(name).toMatch(/^(three\.module|RoomEnvironment|models|RoundedBoxGeometry|QrCode|PlansScreen|AccountScreen|previewService)-[\w-]{8}\.js$/);
    expect(assets.filter((name) => name.endsWith('.css'))).toEqual([sheetName]);
  });

  // The resting page runs alone in a fresh web process while the window is hidden: it must not
  // bring the interface (React's renderer, the screens, the toys) back with it.
  it('gives the resting page one small module of its own, without the interface', () => {
    const rest = readFileSync(join(dir, 'rest.html'), 'utf8');
    const restName = /src="\/assets\/([^"]+\.js)"/.exec(rest)?.[1] ?? '';
    expect(restName).toMatch(/^rest\/rest-[\w-]{8}\.js$/);
    expect(rest.match(/<script/g)).toHaveLength(1);
    expect(rest).not.toMatch(/<link|<style|style=/);
    const code = readFileSync(join(dir, 'assets', restName), 'utf8');
    expect(statSync(join(dir, 'assets', restName)).size).toBeLessThanOrEqual(32_000);
    expect(code).not.toMatch(/react-dom|createRoot|gl_FragColor|index-[\w-]{8}\.js/);
  });
});
