import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { TestProject } from 'vitest/node';
import { preview } from 'vite';
import type { PreviewServer } from 'vite';

// Builds the interface once into a temporary folder (or takes VELTO_UI_PREVIEW_DIR, already
// built) and serves it with `vite preview` for every browser test.

declare module 'vitest' {
  export interface ProvidedContext {
    previewUrl: string;
    previewDir: string;
  }
}

const configFile = join(import.meta.dirname, '..', 'vite.config.ts');

// The build runs as `vite build` does from the command line: in its own process, so that the
// test runner's NODE_ENV cannot turn it into a development build.
function buildPreview(outDir: string) {
  const env: NodeJS.ProcessEnv = { ...process.env, VELTO_UI_OUT_DIR: outDir };
  delete env.NODE_ENV;
  execFileSync(process.execPath, [join(import.meta.dirname, '..', 'build.js'), '--logLevel', 'warn'], {
    cwd: join(import.meta.dirname, '..'),
    env,
    stdio: 'inherit',
  });
}

export default async function setup(project: TestProject) {
  const given = process.env.VELTO_UI_PREVIEW_DIR;
  const outDir = given ?? mkdtempSync(join(tmpdir(), 'velto-ui-preview-'));
  if (!given) buildPreview(outDir);
  const server: PreviewServer = await preview({
    configFile,
    logLevel: 'warn',
    build: { outDir },
    preview: { host: '127.0.0.1', port: 0, strictPort: false },
  });
  const url = server.resolvedUrls?.local[0];
  if (!url) throw new Error('vite preview did not report its address');
  project.provide('previewUrl', url.replace(/\/$/, ''));
  project.provide('previewDir', outDir);
  return async () => {
    await server.close();
    if (!given) rmSync(outDir, { recursive: true, force: true });
  };
}
