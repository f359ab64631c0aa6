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

// Whether a process of the program under test is alive (read from /proc, nothing is signalled).
export function programRunning(program: string = programPath): boolean {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) === program) return true;
    } catch {
      // gone, or not ours to read
    }
  }
  return false;
}

export async function pixel(x: number, y: number): Promise<string> {
  const { stdout } = await run('sh', ['-c', `import -window root png:- | convert png:- -format '%[hex:p{${x},${y}}]' info:`]);
  return stdout.trim().slice(0, 6).toLowerCase();
}

type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

export class Session {
  private constructor(
    private readonly driver: ChildProcess,
    private readonly base: string,
    readonly output: () => string,
  ) {}

  // Starts the test build, or another program file (an installed package, an AppImage). `env` is
  // the environment of the driver, which the program inherits (another bus, a Wayland display);
  // `args` go to the program after "--automation" (for instance "--hidden").
  static async start(options: { env?: NodeJS.ProcessEnv; program?: string; args?: string[] } = {}): Promise<Session> {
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
        alwaysMatch: { 'webkitgtk:browserOptions': { binary: program, args: ['--automation', ...(options.args ?? [])] } },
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

// The stand-in notification server (tests/e2e/notification_server.py) on the test's session bus:
// it records every call it receives and emits ActionInvoked on request.
export interface NotificationCall {
  call: string;
  args: Json[];
}
export class NotificationServer {
  private constructor(
    private readonly child: ChildProcess,
    private readonly lines: () => string[],
  ) {}

  static async start(): Promise<NotificationServer> {
    const child = spawn('/usr/bin/python3', [path.join(import.meta.dirname, 'notification_server.py')], {
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    let output = '';
    child.stdout!.on('data', (chunk) => (output += chunk));
    const server = new NotificationServer(child, () => output.split('\n').filter((line) => line !== ''));
    await waitFor('the notification server', async () => (server.lines().includes('ready') ? true : undefined));
    return server;
  }

  calls(name?: string): NotificationCall[] {
    return this.lines()
      .filter((line) => line.startsWith('{"call"'))
      .map((line) => JSON.parse(line) as NotificationCall)
      .filter((call) => name === undefined || call.call === name);
  }

  // Emits ActionInvoked(id, action) and waits until the server has sent it.
  async invoke(id: number, action = 'default'): Promise<void> {
    const command = `invoke ${id} ${action}`;
    this.child.stdin!.write(`${command}\n`);
    await waitFor(`the server to emit ${command}`, async () =>
      this.lines().includes(JSON.stringify({ done: command })) ? true : undefined,
    );
  }

  async stop(): Promise<void> {
    if (this.child.exitCode !== null) return;
    this.child.stdin!.end();
    await new Promise((resolve) => (this.child.exitCode !== null ? resolve(null) : this.child.once('exit', resolve)));
  }
}
