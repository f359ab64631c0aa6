// Builds the interface, then the resting page beside it, into VELTO_UI_OUT_DIR (or dist). The
// resting page is a build of its own, its modules in assets/rest/, so that it shares no chunk
// with the interface and neither loads the other's code. Arguments: [--logLevel LEVEL].
import { join } from 'node:path';
import { build } from 'vite';

const at = process.argv.indexOf('--logLevel');
const logLevel = at >= 0 ? process.argv[at + 1] : undefined;
const configFile = join(import.meta.dirname, 'vite.config.ts');
await build({ configFile, logLevel });
await build({
  configFile,
  logLevel,
  build: { emptyOutDir: false, assetsDir: 'assets/rest', rollupOptions: { input: 'rest.html' } },
});
