// The module graph of the built interface as the toys need it: three.js, its room environment
// and the models as on-demand modules beside the application module; beside them only the
// sign-in's QR code, loaded when a sign-in waits, the plans and account tabs, loaded once the
// signed-in layout has shown, and the preview's service, loaded only in an ordinary browser.
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, inject, it } from 'vitest';

const assets = join(inject('previewDir'), 'assets');
const modules = readdirSync(assets).filter((name) => name.endsWith('.js'));
const named = (prefix: string) => modules.find((name) => new RegExp(`^${prefix}-[\\w-]{8}\\.js$`).test(name)) ?? '';
const source = (name: string) => readFileSync(join(assets, name), 'utf8');

// Every module specifier of a file: static imports and re-exports, and dynamic imports.
function specifiers(code: string): string[] {
  const found = [...code.matchAll(/\bfrom\s*["'`]([^"'`]+)["'`]|\bimport\s*\(\s*["'`]([^"'`]+)["'`]\s*\)|\bimport\s*["'`]([^"'`]+)["'`]/g)];
  return found.map((match) => match[1] ?? match[2] ?? match[3] ?? '');
}

describe('toy modules in the build', () => {
  it('emits exactly eight modules: the application, three.js, the room environment, the models, the QR code, two tabs and the preview', () => {
    const kinds = modules.map((name) => name.replace(/-[\w-]{8}\.js$/, '')).sort();
    expect(kinds).toEqual(['AccountScreen', 'PlansScreen', 'QrCode', 'RoomEnvironment', 'index', 'models', 'previewService', 'three.module']);
  });

  it('lets the add-on modules import three.js by its relative name only', () => {
    const three = `./${named('three\\.module')}`;
    expect(specifiers(source(named('RoomEnvironment')))).toEqual([three]);
    expect(specifiers(source(named('models')))).toEqual([three]);
    expect(specifiers(source(named('three\\.module')))).toEqual([]);
    // The QR code and the tabs need only what the application module shares with them. (The
    // tabs' own texts hold the word "from" before a quote, so their import statements are read.)
    expect(specifiers(source(named('QrCode')))).toEqual([`./${named('index')}`]);
    expect(specifiers(source(named('previewService')))).toEqual([`./${named('index')}`]);
    for (const tab of ['PlansScreen', 'AccountScreen']) {
      const code = source(named(tab));
      const imports = [...code.matchAll(/\bimport\s*\{[^}]*\}\s*from\s*["']([^"']+)["']/g)].map((match) => match[1]);
      expect(imports).toEqual([`./${named('index')}`]);
      expect(code).not.toMatch(/\bimport\s*\(/);
    }
  });

  it('gives the models module exactly two exports', () => {
    const exports = /export\s*\{([^}]*)\}\s*;?\s*$/.exec(source(named('models')).trim())?.[1] ?? '';
    const names = exports.split(',').map((item) => item.trim().split(/\s+as\s+/).pop());
    expect(names.sort()).toEqual(['TOY_SLUGS', 'buildToys']);
  });

  it('loads the seven on-demand modules from the application module only when asked', () => {
    const application = source(named('index'));
    const dynamic = [...application.matchAll(/\bimport\s*\(\s*["'`]([^"'`]+)["'`]\s*\)/g)].map((match) => match[1]);
    expect(dynamic.sort()).toEqual(
      [named('QrCode'), named('PlansScreen'), named('AccountScreen'), named('previewService'), named('RoomEnvironment'), named('models'), named('three\\.module')]
        .map((n) => `./${n}`)
        .sort(),
    );
    // A bundled module puts its static imports first; the application module has none.
    expect(application.trimStart()).not.toMatch(/^import\b/);
  });
});
