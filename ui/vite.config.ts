import { defineConfig } from 'vite';
import type { Plugin } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

// The interface's text font is found by the engine only once the style sheet has loaded and the
// first layout needs it, and the engine holds the document's first paint while a font is still
// loading: named in the document's head, it loads beside the module and the style sheet instead
// of after them. Only the Latin subset is named: French and English text need no other.
const PRELOADED_FONT = /^assets\/inter-tight-latin-wght-normal-[\w-]{8}\.woff2$/;

function fontPreload(document = 'index.html'): Plugin {
  return {
    name: 'velto-font-preload',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, context) {
        if (!context.filename.endsWith(`/${document}`) || context.bundle === undefined) return;
        const font = Object.keys(context.bundle).find((fileName) => PRELOADED_FONT.test(fileName));
        // A renamed font package must not quietly lose the preload.
        if (font === undefined) throw new Error(`no built file matches ${PRELOADED_FONT} to preload`);
        return [
          {
            tag: 'link',
            attrs: { rel: 'preload', as: 'font', type: 'font/woff2', href: `/${font}`, crossorigin: '' },
            injectTo: 'head',
          },
        ];
      },
    },
  };
}

// The service site is a build setting shared with the host build (CMake passes it in).
const serviceSite = process.env.VELTO_SERVICE_SITE ?? 'https://velto.gg';

export default defineConfig({
  root: import.meta.dirname,
  plugins: [react(), tailwindcss(), fontPreload()],
  define: {
    __VELTO_SERVICE_SITE__: JSON.stringify(serviceSite),
  },
  build: {
    outDir: process.env.VELTO_UI_OUT_DIR ?? 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // Every file is a file of its own (the host serves each under its own name), fonts included.
    assetsInlineLimit: 0,
    // Both web views this runs in (WebKitGTK, Chromium) know module preloading.
    modulePreload: { polyfill: false },
  },
});
