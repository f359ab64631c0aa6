// The command line of the dev service and the `make run` script around it, as real processes.

import { spawn, type ChildProcess } from 'node:child_process';
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';

const ROOT = join(import.meta.dirname, '../..');
const SERVER = join(import.meta.dirname, 'server.mjs');
const RUN_DEV = join(ROOT, 'scripts/run-dev.sh');

const cleanups: (() => void)[] = [];
afterEach(() => cleanups.splice(0).forEach((cleanup) => cleanup()));

type Run = { child: ChildProcess; output: () => string; exited: Promise<{ code: number | null; signal: string | null }> };

function start(command: string, args: string[], env: Record<string, string> = {}): Run {
  const child = spawn(command, args, { cwd: ROOT, env: { ...process.env, ...env }, detached: true });
  let output = '';
  child.stdout?.on('data', (chunk) => (output += chunk));
  child.stderr?.on('data', (chunk) => (output += chunk));
  const exited = new Promise<{ code: number | null; signal: string | null }>((resolve) =>
    child.on('exit', (code, signal) => resolve({ code, signal })),
  );
  cleanups.push(() => {
    try {
      process.kill(-(child.pid as number), 'SIGKILL');
    } catch {
      // already gone
    }
  });
  return { child, output: () => output, exited };
}

async function waitFor(run: Run, pattern: RegExp) {
  await expect.poll(run.output, { timeout: 10_000 }).toMatch(pattern);
  return pattern.exec(run.output()) as RegExpExecArray;
}

/** A port that something else holds for the test's duration. */
async function takenPort() {
  const server: Server = createServer();
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  cleanups.push(() => server.close());
  return (server.address() as { port: number }).port;
}

async function freePort() {
  const server = createServer();
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as { port: number };
  await new Promise((resolve) => server.close(resolve));
  return port;
}

async function answers(port: number) {
  try {
    return (await fetch(`http://127.0.0.1:${port}/__admin/health`)).ok;
  } catch {
    return false;
  }
}

function tempDir() {
  const dir = mkdtempSync(join(tmpdir(), 'velto-run-'));
  cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

describe('server.mjs', () => {
  it.each(['SIGTERM', 'SIGINT'] as const)('says where it listens, serves, and stops cleanly on %s', async (signal) => {
    const run = start('node', [SERVER, '--port', '0']);
    const [, port] = await waitFor(run, /listening on http:\/\/127\.0\.0\.1:(\d+)/);
    expect(run.output()).toContain(`curl -X POST http://127.0.0.1:${port}/__admin/approve`);
    const catalog = await fetch(`http://127.0.0.1:${port}/api/desktop/catalog`);
    expect(catalog.status).toBe(200);
    await waitFor(run, /GET \/api\/desktop\/catalog 200/);

    run.child.kill(signal);
    expect(await run.exited).toEqual({ code: 0, signal: null });
    expect(await answers(Number(port))).toBe(false);
  });

  it('keeps tokens and device codes out of its log', async () => {
    const run = start('node', [SERVER, '--port', '0']);
    const [, port] = await waitFor(run, /listening on http:\/\/127\.0\.0\.1:(\d+)/);
    const base = `http://127.0.0.1:${port}`;
    const login = await (await fetch(`${base}/api/desktop/login`, { method: 'POST' })).json();
    await fetch(`${base}/__admin/approve`, { method: 'POST' });
    const poll = await fetch(`${base}/api/desktop/token`, {
      method: 'POST',
      body: JSON.stringify({ device_code: login.device_code }),
    });
    const { access_token: token } = await poll.json();
    await fetch(`${base}/api/desktop/me`, { headers: { authorization: `Bearer ${token}` } });
    await waitFor(run, /GET \/api\/desktop\/me 200/);
    expect(run.output()).toContain(login.user_code);
    expect(run.output()).not.toContain(login.device_code);
    expect(run.output()).not.toContain(token.slice(4));
  });

  it('fails clearly when its port is taken', async () => {
    const port = await takenPort();
    const run = start('node', [SERVER, '--port', String(port)]);
    expect((await run.exited).code).toBe(1);
    expect(run.output()).toContain(`127.0.0.1:${port} is already in use`);
  });

  it.each([
    [['--port', 'abc'], /--port must be a whole number/],
    [['--port', '70000'], /--port must be at most 65535/],
    [['--interval', '0'], /--interval must be a whole number of at least 1/],
    [['--expires-in', '1.5'], /--expires-in must be a whole number/],
    [['--origin', 'http://localhost:3000/app'], /--origin must be an http\(s\) origin/],
    [['--releases', '/nonexistent/velto'], /cannot read the release folder/],
    [['--colour'], /Unknown option '--colour'/],
    [['--tls-cert', '/nonexistent/cert.pem'], /--tls-cert and --tls-key go together/],
    [['--tls-cert', '/nonexistent/c.pem', '--tls-key', '/nonexistent/k.pem'], /cannot read \/nonexistent\/c\.pem/],
  ])('refuses %j', async (args, message) => {
    const run = start('node', [SERVER, ...args]);
    expect((await run.exited).code).toBe(1);
    expect(run.output()).toMatch(message);
  });
});

describe('scripts/run-dev.sh', () => {
  /** A stand-in for the program: it notes its arguments and what the service answered. */
  function fakeProgram(body: string) {
    const dir = tempDir();
    const program = join(dir, 'velto-desktop');
    writeFileSync(program, `#!/usr/bin/env bash\n${body}\n`);
    chmodSync(program, 0o755);
    return { dir, program };
  }

  it('runs the program against the service and stops the service when it ends', async () => {
    const port = await freePort();
    const { dir, program } = fakeProgram(
      `echo "$*" > "$(dirname "$0")/args"\n` +
        `node -e 'fetch("http://127.0.0.1:${port}/api/desktop/update/linux/x86_64/appimage")` +
        `.then(r => console.log("update:", r.status))'\n` +
        'exit 3',
    );
    const run = start('bash', [RUN_DEV, '--toggle', 'two words'], {
      VELTO_PROGRAM: program,
      VELTO_DEV_PORT: String(port),
      VELTO_DEV_SERVICE_ARGS: '--provision-after 5',
    });
    expect((await run.exited).code).toBe(3);
    expect(run.output()).toContain(`listens on http://127.0.0.1:${port}`);
    expect(run.output()).toMatch(/Ctrl-C/);
    expect(run.output()).toContain('update: 204');
    expect(readFileSync(join(dir, 'args'), 'utf8')).toBe('--toggle two words\n');
    expect(run.output()).toContain('dev service stopped');
    expect(await answers(port)).toBe(false);
  });

  it('stops the service when interrupted with Ctrl-C', async () => {
    const port = await freePort();
    const { program } = fakeProgram('echo program-running; sleep 30');
    const run = start('bash', [RUN_DEV], { VELTO_PROGRAM: program, VELTO_DEV_PORT: String(port) });
    await waitFor(run, /program-running/);
    expect(await answers(port)).toBe(true);

    process.kill(-(run.child.pid as number), 'SIGINT'); // what the terminal does on Ctrl-C
    expect((await run.exited).code).toBe(130);
    expect(await answers(port)).toBe(false);
  });

  it('refuses to start when the port is taken, without starting the program', async () => {
    const port = await takenPort();
    const { program } = fakeProgram('echo program-started');
    const run = start('bash', [RUN_DEV], { VELTO_PROGRAM: program, VELTO_DEV_PORT: String(port) });
    expect((await run.exited).code).toBe(1);
    expect(run.output()).toContain(`port ${port} is already in use`);
    expect(run.output()).not.toContain('program-started');
  });

  it('says how to build the program when it does not exist yet', async () => {
    const run = start('bash', [RUN_DEV], { VELTO_PROGRAM: join(tempDir(), 'velto-desktop') });
    expect((await run.exited).code).toBe(1);
    expect(run.output()).toMatch(/velto-desktop does not exist yet: build it with `make dev`/);
  });
});
