// Builds the interface, then the resting page beside it, into VELTO_UI_OUT_DIR (or dist). The
// resting page is a build of its own, its modules in assets/rest/, so that it shares no chunk
// with the interface and neither loads the other's code. Last, the signed-out document: the
// interface's document with its sign-in screen rendered in it. Arguments: [--logLevel LEVEL].
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { JSDOM } from 'jsdom';
import { build } from 'vite';

const at = process.argv.indexOf('--logLevel');
const logLevel = at >= 0 ? process.argv[at + 1] : undefined;
const configFile = join(import.meta.dirname, 'vite.config.ts');
const outDir = process.env.VELTO_UI_OUT_DIR ?? join(import.meta.dirname, 'dist');
await build({ configFile, logLevel });
await build({
  configFile,
  logLevel,
  build: { emptyOutDir: false, assetsDir: 'assets/rest', rollupOptions: { input: 'rest.html' } },
});
await writeSignedOutDocument();

// The sign-in screen is rendered by the interface's own components, built for Node, in a
// browser-like DOM that exists for this render alone.
async function writeSignedOutDocument() {
  // Inside the project, so that the render's imports (React) resolve from its packages.
  const renderDir = await mkdtemp(join(import.meta.dirname, '.first-screen-'));
  try {
    await build({
      configFile,
      logLevel: logLevel ?? 'warn',
      build: {
        ssr: 'src/firstScreen/prerender.tsx',
        outDir: renderDir,
        emptyOutDir: true,
        rollupOptions: { output: { entryFileNames: 'prerender.js' } },
      },
    });
    const dom = new JSDOM('<!doctype html><html><body><div id="root"></div></body></html>', {
      url: 'http://localhost/',
      pretendToBeVisual: true,
    });
    // The document is served by the host alone: the screen is rendered as the host's page draws
    // it. Nothing is asked of this host during a render, and it answers nothing.
    dom.window.__veltoHost = { invoke: () => new Promise(() => {}), channel: () => ({ __channel__: 0 }) };
    for (const name of ['window', 'document', 'navigator', 'location', 'localStorage', 'sessionStorage'])
      Object.defineProperty(globalThis, name, { value: dom.window[name], configurable: true, writable: true });
    const render = await import(pathToFileURL(join(renderDir, 'prerender.js')).href);
    const { signedOutDocument, SIGNED_OUT_DOCUMENT } = render;
    const screens = { fr: render.renderSignedOutScreen('fr'), en: render.renderSignedOutScreen('en') };
    const index = await readFile(join(outDir, 'index.html'), 'utf8');
    const document = signedOutDocument(index, screens, render.pickLanguage.toString());
    await writeFile(join(outDir, SIGNED_OUT_DOCUMENT), document);
    dom.window.close();
  } finally {
    await rm(renderDir, { recursive: true, force: true });
  }
}
