// Builds the toys test page with the interface's own Vite configuration, serves the result
// and drives it in Debian's chromium with software WebGL.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium, type Browser, type Page } from 'playwright-core';
import { build, preview, type PreviewServer } from 'vite';

const UI_DIR = join(import.meta.dirname, '..', '..');
const SOFTWARE_WEBGL = ['--use-angle=swiftshader', '--enable-unsafe-swiftshader'];
export const NO_WEBGL = ['--disable-webgl', '--disable-3d-apis'];

export interface ServedPage {
  url: string;
  close(): Promise<void>;
}

export async function serveToysPage(): Promise<ServedPage> {
  const outDir = mkdtempSync(join(tmpdir(), 'velto-toys-page-'));
  const root = join(UI_DIR, 'e2e', 'toys-page');
  const config = { configFile: join(UI_DIR, 'vite.config.ts'), root, logLevel: 'error' as const };
  // The test runner sets NODE_ENV to "test"; the page must be the production build.
  const testEnv = process.env.NODE_ENV;
  process.env.NODE_ENV = 'production';
  try {
    await build({ ...config, mode: 'production', build: { outDir, emptyOutDir: true, chunkSizeWarningLimit: 1000 } });
  } finally {
    process.env.NODE_ENV = testEnv;
  }
  const server: PreviewServer = await preview({ ...config, build: { outDir }, preview: { port: 0, host: '127.0.0.1' } });
  const url = server.resolvedUrls?.local[0];
  if (!url) throw new Error('the preview server has no address');
  return {
    url,
    async close() {
      await server.close();
      rmSync(outDir, { recursive: true, force: true });
    },
  };
}

export function launchChromium(args: string[] = SOFTWARE_WEBGL): Promise<Browser> {
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args });
}

// Keeps every WebGL context the page creates, so a test can count the ones still alive.
export async function trackWebGLContexts(page: Page): Promise<void> {
  await page.addInitScript(() => {
    const made: WebGL2RenderingContext[] = [];
    Object.assign(window, { webglContexts: made });
    const original = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (this: HTMLCanvasElement, ...args: unknown[]) {
      const context = (original as (...a: unknown[]) => unknown).apply(this, args);
      if (context && (args[0] === 'webgl2' || args[0] === 'webgl') && !made.includes(context as WebGL2RenderingContext)) {
        made.push(context as WebGL2RenderingContext);
      }
      return context;
    } as typeof original;
  });
}

export function contextCounts(page: Page): Promise<{ made: number; live: number }> {
  return page.evaluate(() => {
    const made = (window as unknown as { webglContexts: WebGL2RenderingContext[] }).webglContexts;
    return { made: made.length, live: made.filter((gl) => !gl.isContextLost()).length };
  });
}

export function toysMarker(page: Page): Promise<string | null> {
  return page.evaluate(() => document.documentElement.getAttribute('data-toys'));
}

export interface Rgba {
  r: number;
  g: number;
  b: number;
  a: number;
}

// Decodes a screenshot in the browser itself and returns the pixels of a square around each point.
export async function screenshotPixels(page: Page, points: { x: number; y: number }[], radius: number): Promise<Rgba[][]> {
  const png = (await page.screenshot()).toString('base64');
  return page.evaluate(
    async ({ png, points, radius }) => {
      const image = new Image();
      image.src = `data:image/png;base64,${png}`;
      await image.decode();
      const canvas = document.createElement('canvas');
      canvas.width = image.width;
      canvas.height = image.height;
      const context = canvas.getContext('2d', { willReadFrequently: true });
      if (!context) throw new Error('no 2d context');
      context.drawImage(image, 0, 0);
      return points.map(({ x, y }) => {
        const data = context.getImageData(Math.round(x - radius), Math.round(y - radius), 2 * radius, 2 * radius).data;
        const pixels = [];
        for (let i = 0; i < data.length; i += 4) pixels.push({ r: data[i]!, g: data[i + 1]!, b: data[i + 2]!, a: data[i + 3]! });
        return pixels;
      });
    },
    { png, points, radius },
  );
}
