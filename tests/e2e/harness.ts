// Starts the real test build of the program and drives its own web view through
// WebKitWebDriver (plain WebDriver protocol over HTTP). Needs a display, a session bus and a
// keyring: scripts/with-desktop.sh provides them.
import { execFile, spawn, type ChildProcess } from 'node:child_process';
import { createServer } from 'node:net';
import { existsSync, readdirSync, readlinkSync } from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';

export const repoRoot = path.resolve(import.meta.dirname, '../..');
export const programPath = process.env.VELTO_PROGRAM ?? path.join(repoRoot, 'build-test/velto-desktop');
export const appIdentifier = process.env.VELTO_APP_IDENTIFIER ?? 'gg.velto.desktop-dev';
const run = promisify(execFile);

// GLib and WebKit keep caches alive until exit; the full program is not leak-checked.
export const programEnv = { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' };

export async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      server.close(() => (typeof address === 'object' && address ? resolve(address.port) : reject(new Error('no port'))));
    });
  });
}

export async function waitFor<T>(what: string, probe: () => Promise<T | undefined>, timeoutMs = 20_000): Promise<T> {
  const end = Date.now() + timeoutMs;
  let lastError: unknown;
  while (Date.now() < end) {
    try {
      const value = await probe();
      if (value !== undefined) return value;
    } catch (error) {
      lastError = error;
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`timed out waiting for ${what}${lastError ? `: ${String(lastError)}` : ''}`);
}

export async function x11(command: string, ...args: string[]): Promise<string> {
  const { stdout } = await run(command, args, { env: process.env });
  return stdout;
}

// The top-level X window of the program (titled "Velto" and mapped).
export async function programWindow(): Promise<string> {
  return waitFor('the program window', async () => {
    const ids = (await x11('xdotool', 'search', '--onlyvisible', '--name', '^Velto$')).trim().split('\n');
    return ids[0] || undefined;
  });
}

// The process ids of a program file (the test build by default; read from /proc, nothing is
// signalled).
export function programProcesses(program: string = programPath): number[] {
  const found: number[] = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) === program) found.push(Number(entry));
    } catch {
      // gone, or not ours to read
    }
  }
  return found;
}

// Whether a process of the program file is alive.
export function programRunning(program: string = programPath): boolean {
  return programProcesses(program).length > 0;
}

// Asks window `id` to close as a window manager's close button does (WM_DELETE_WINDOW), with
// Xlib through Debian's Python: the request reaches the program's event loop directly, however
// busy its page is.
const closeRequest = `
import ctypes, sys
x = ctypes.cdll.LoadLibrary('libX11.so.6')
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
class ClientMessage(ctypes.Structure):
    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                ('display', ctypes.c_void_p), ('window', ctypes.c_ulong), ('message_type', ctypes.c_ulong),
                ('format', ctypes.c_int), ('data', ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [('xclient', ClientMessage), ('pad', ctypes.c_long * 24)]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(Event)]
display = x.XOpenDisplay(None)
if not display: sys.exit('no display')
window = int(sys.argv[1], 0)
event = Event()
event.xclient.type = 33  # ClientMessage
event.xclient.window = window
event.xclient.message_type = x.XInternAtom(display, b'WM_PROTOCOLS', 0)
event.xclient.format = 32
event.xclient.data[0] = x.XInternAtom(display, b'WM_DELETE_WINDOW', 0)
if not x.XSendEvent(display, window, 0, 0, ctypes.byref(event)): sys.exit('not sent')
x.XCloseDisplay(display)
`;
export async function closeWindow(id: string): Promise<void> {
  await run('/usr/bin/python3', ['-c', closeRequest, id]);
}

export async function pixel(x: number, y: number): Promise<string> {
  const { stdout } = await run('sh', ['-c', `import -window root png:- | convert png:- -format '%[hex:p{${x},${y}}]' info:`]);
  return stdout.trim().slice(0, 6).toLowerCase();
}

// A process started by a test: its output so far, its exit, and a stop that waits for it.
export interface Running {
  child: ChildProcess;
  stdout: () => string;
  stderr: () => string;
  exited: Promise<number | null>;
  stop: () => Promise<void>;
}

export function launch(command: string, args: string[] = [], env: NodeJS.ProcessEnv = programEnv): Running {
  const child = spawn(command, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout!.on('data', (chunk) => (stdout += chunk));
  child.stderr!.on('data', (chunk) => (stderr += chunk));
  const exited = new Promise<number | null>((resolve) => child.once('exit', (code) => resolve(code)));
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    await exited;
  };
  return { child, stdout: () => stdout, stderr: () => stderr, exited, stop };
}

// The program under test started directly (no WebDriver), as a user starts it.
export function launchProgram(args: string[] = [], env: NodeJS.ProcessEnv = programEnv): Running {
  return launch(programPath, args, env);
}

type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

export class Session {
  private constructor(
    private readonly driver: ChildProcess,
    private readonly base: string,
    readonly output: () => string,
  ) {}

  // Starts the test build, or another program file (an installed package, an AppImage). `env` is
  // the environment of the driver, which the program inherits (another bus, a Wayland display).
  static async start(options: { env?: NodeJS.ProcessEnv; program?: string } = {}): Promise<Session> {
    const program = options.program ?? programPath;
    if (!existsSync(program)) throw new Error(`${program} is missing: run make test-build`);
    const port = await freePort();
    const env = options.env ?? programEnv;
    const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    driver.stdout?.on('data', (chunk) => (output += chunk));
    driver.stderr?.on('data', (chunk) => (output += chunk));
    const base = `http://127.0.0.1:${port}`;
    await waitFor('WebKitWebDriver', async () => ((await fetch(`${base}/status`)).ok ? true : undefined));
    const session = new Session(driver, base, () => output);
    const created = (await session.request('POST', '/session', {
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary: program, args: ['--automation'] } },
      },
    })) as { sessionId: string };
    session.id = created.sessionId;
    // The session opens after the load event; the interface has mounted once #root has content.
    await waitFor('the interface', () => session.execute<boolean>('return document.getElementById("root")?.childElementCount > 0 || undefined'));
    return session;
  }

  private id = '';

  async request(method: string, route: string, body?: Json): Promise<Json> {
    const response = await fetch(`${this.base}${route}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = (await response.json()) as { value: Json };
    if (!response.ok) throw new Error(`WebDriver ${route}: ${JSON.stringify(answer.value)}`);
    return answer.value;
  }

  async execute<T>(script: string, args: Json[] = []): Promise<T> {
    return (await this.request('POST', `/session/${this.id}/execute/sync`, { script, args })) as T;
  }

  // Runs `body` (an async function's text taking `host`) in the page and returns its result.
  async page<T>(body: string, args: Json[] = []): Promise<T> {
    const script = `const done = arguments[arguments.length - 1];
      const host = window.__veltoHost;
      (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1))
        .then((value) => done({ value }), (error) => done({ error: String(error && error.message !== undefined ? error.message : error) }));`;
    const answer = (await this.request('POST', `/session/${this.id}/execute/async`, { script, args })) as {
      value?: T;
      error?: string;
    };
    if (answer.error !== undefined) throw new Error(answer.error);
    return answer.value as T;
  }

  // Makes frame number `index` of the current document (or, with null, the top-level document)
  // the one that scripts run in.
  async switchToFrame(index: number | null): Promise<void> {
    await this.request('POST', `/session/${this.id}/frame`, { id: index });
  }

  // The error text with which a host call rejects.
  async rejection(command: string, args: Json = {}): Promise<string> {
    return this.page<string>(
      `try { await host.invoke(args[0], args[1]); return 'resolved'; } catch (e) { return e.message; }`,
      [command, args],
    );
  }

  async stop(): Promise<void> {
    if (this.id) await this.request('DELETE', `/session/${this.id}`).catch(() => undefined);
    this.driver.kill('SIGTERM');
    await new Promise((resolve) => (this.driver.exitCode !== null ? resolve(null) : this.driver.once('exit', resolve)));
  }
}

// The dev service on port 3000, where the test build's service site points, as `make run` starts
// it, once it answers; with its admin API. Every test that needs the service starts it here.
export class DevService {
  private constructor(
    private readonly process: ChildProcess,
    readonly port: number,
  ) {}

  // `port` other than 3000 when something else stands in front of the service there.
  static async start(args: string[] = [], port = 3000): Promise<DevService> {
    const child = spawn('node', [path.join(repoRoot, 'tools/dev-service/server.mjs'), '--port', String(port), '--quiet', ...args], {
      stdio: ['ignore', 'ignore', 'inherit'],
    });
    const service = new DevService(child, port);
    await waitFor('the dev service', async () => ((await fetch(`${service.admin}/health`)).ok ? true : undefined));
    return service;
  }

  get admin(): string {
    return `http://127.0.0.1:${this.port}/__admin`;
  }

  async adminCall(method: string, route: string, body?: unknown): Promise<Response> {
    return fetch(`${this.admin}/${route}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
  }

  // A session token issued by the service, through its own device sign-in.
  async issueToken(): Promise<string> {
    const api = `http://127.0.0.1:${this.port}/api/desktop`;
    const login = (await (await fetch(`${api}/login`, { method: 'POST' })).json()) as { device_code: string; user_code: string };
    await this.adminCall('POST', 'approve', { user_code: login.user_code });
    const answer = await fetch(`${api}/token`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ device_code: login.device_code }),
    });
    return ((await answer.json()) as { access_token: string }).access_token;
  }

  // How often each call ("GET /api/desktop/servers") reached the service.
  async requestCounts(): Promise<Record<string, number>> {
    const log = (await (await this.adminCall('GET', 'requests')).json()) as { counts: Record<string, number> };
    return log.counts;
  }

  async requestCount(call: string): Promise<number> {
    return (await this.requestCounts())[call] ?? 0;
  }

  async stop(): Promise<void> {
    if (this.process.exitCode !== null) return;
    this.process.kill('SIGTERM');
    await new Promise((resolve) => this.process.once('exit', resolve));
  }
}
