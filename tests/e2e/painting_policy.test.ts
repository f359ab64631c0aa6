// Where GL is software only, the program turns the engine's accelerated compositor off for the
// whole process before its web context exists: the web process it starts inherits the decision,
// and the host never sets up GLX or EGL it would not draw with.
import { readFileSync, readdirSync } from 'node:fs';
import { afterEach, expect, it } from 'vitest';
import { launchProgram, programEnv, programWindow, waitFor, type Running } from './harness';

let running: Running | undefined;

afterEach(async () => {
  await running?.stop();
  running = undefined;
});

function descendants(pid: number): number[] {
  const found: number[] = [];
  const walk = (parent: number) => {
    let tasks: string[] = [];
    try {
      tasks = readdirSync(`/proc/${parent}/task`);
    } catch {
      return;
    }
    for (const task of tasks) {
      let children = '';
      try {
        children = readFileSync(`/proc/${parent}/task/${task}/children`, 'utf8');
      } catch {
        continue;
      }
      for (const child of children.trim().split(/\s+/).filter(Boolean).map(Number)) {
        found.push(child);
        walk(child);
      }
    }
  };
  walk(pid);
  return found;
}

const processName = (pid: number) => readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
const environment = (pid: number) => readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
const mappedFiles = (pid: number) => readFileSync(`/proc/${pid}/maps`, 'utf8');

it('decides software painting for the host and its web process before the page loads', async () => {
  const env: NodeJS.ProcessEnv = { ...programEnv, LIBGL_ALWAYS_SOFTWARE: '1' };
  for (const name of ['WEBKIT_DISABLE_COMPOSITING_MODE', 'WEBKIT_DISABLE_DMABUF_RENDERER', 'WEBKIT_WEB_RENDER_DEVICE_FILE'])
    delete env[name];
  running = launchProgram([], env);
  const host = running.child.pid!;
  await programWindow();
  const web = await waitFor('the web process', async () =>
    descendants(host).find((pid) => processName(pid) === 'WebKitWebProces'),
  );
  expect(environment(web)).toContain('WEBKIT_DISABLE_COMPOSITING_MODE=1');
  expect(environment(web)).toContain('WEBKIT_DISABLE_DMABUF_RENDERER=1');
  // GLX is what the compositor would have drawn the window with; EGL and the GL driver are what
  // the engine would have opened in the host to choose the web process's buffers and device.
  // The page has loaded and painted by now: the window maps only after its first frame.
  expect(mappedFiles(host)).not.toMatch(/libGLX_mesa|libEGL_mesa|swrast_dri|libLLVM/);
});

it('keeps a compositing choice the user made in the environment', async () => {
  const env = { ...programEnv, LIBGL_ALWAYS_SOFTWARE: '1', WEBKIT_DISABLE_COMPOSITING_MODE: '0' };
  running = launchProgram([], env);
  const host = running.child.pid!;
  await programWindow();
  const web = await waitFor('the web process', async () =>
    descendants(host).find((pid) => processName(pid) === 'WebKitWebProces'),
  );
  expect(environment(web)).toContain('WEBKIT_DISABLE_COMPOSITING_MODE=0');
  // The compositor hands its frames to the host as buffers: those stay the engine's choice.
  expect(environment(web).filter((entry) => entry.startsWith('WEBKIT_DISABLE_DMABUF_RENDERER='))).toEqual([]);
});
