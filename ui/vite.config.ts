import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

// The service site is a build setting shared with the host build (CMake passes it in).
const serviceSite = process.env.VELTO_SERVICE_SITE ?? 'https://velto.gg';

export default defineConfig({
  root: import.meta.dirname,
  plugins: [react(), tailwindcss()],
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
