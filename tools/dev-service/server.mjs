#!/usr/bin/env node
// Velto's dev service on loopback: `node tools/dev-service/server.mjs --help`.

import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { parseArgs } from 'node:util';
import { readRelease } from './src/releases.mjs';
import { DEFAULTS, LOOPBACK, startDevService } from './src/service.mjs';

const USAGE = `usage: node tools/dev-service/server.mjs [options]

  --port N               port on ${LOOPBACK} (default ${DEFAULTS.port}; 0 picks a free one)
  --origin URL           origin written into links (default http://localhost:PORT)
  --tls-cert FILE, --tls-key FILE
                         serve HTTPS with this certificate and key (PEM; the dev build itself
                         talks plain HTTP to port 3000)
  --releases DIR         offer the release in DIR on the update endpoint (default: no update, 204)
                         DIR holds what make release wrote (latest.json and its packages), or
                         one release file, FILE.minisig beside it, a "version" file and
                         optionally a "notes" file
  --expires-in SECONDS   lifetime of a sign-in code (default ${DEFAULTS.expiresInSeconds})
  --interval SECONDS     poll interval given to the client (default ${DEFAULTS.intervalSeconds})
  --provision-after SECONDS
                         time from a sign-in until the provisioning server runs
                         (default ${DEFAULTS.provisionAfterSeconds})
  --quiet                no request log
  -h, --help             this text`;

/**
 * @param {string} message
 * @returns {never}
 */
function fail(message) {
  process.stderr.write(`dev service: ${message}\n`);
  process.exit(1);
}

/**
 * @param {string | undefined} text @param {string} name
 * @param {{ integer?: boolean, min?: number }} rule
 */
function number(text, name, { integer = false, min = 0 }) {
  if (text === undefined) return undefined;
  const value = Number(text);
  if (text.trim() === '' || !Number.isFinite(value) || value < min || (integer && !Number.isInteger(value))) {
    fail(`--${name} must be ${integer ? 'a whole number' : 'a number'} of at least ${min} (got "${text}")`);
  }
  return value;
}

/** @type {ReturnType<typeof parseArgs>['values']} */
let args = {};
try {
  ({ values: args } = parseArgs({
    options: {
      port: { type: 'string' },
      origin: { type: 'string' },
      releases: { type: 'string' },
      'tls-cert': { type: 'string' },
      'tls-key': { type: 'string' },
      'expires-in': { type: 'string' },
      interval: { type: 'string' },
      'provision-after': { type: 'string' },
      quiet: { type: 'boolean' },
      help: { type: 'boolean', short: 'h' },
    },
  }));
} catch (error) {
  fail(`${/** @type {Error} */ (error).message}\n${USAGE}`);
}
if (args.help) {
  process.stdout.write(`${USAGE}\n`);
  process.exit(0);
}

/** @param {string} name */
const text = (name) => /** @type {string | undefined} */ (args[name]);
const port = number(text('port'), 'port', { integer: true, min: 0 }) ?? DEFAULTS.port;
if (port > 65535) fail(`--port must be at most 65535 (got ${port})`);
const origin = text('origin');
if (origin !== undefined) {
  let parsed = null;
  try {
    parsed = new URL(origin);
  } catch {
    // reported below
  }
  if (!parsed || !/^https?:$/.test(parsed.protocol) || parsed.origin !== origin) {
    fail(`--origin must be an http(s) origin without a path, such as http://localhost:3000 (got "${origin}")`);
  }
}
const releasesDir = text('releases') === undefined ? null : resolve(/** @type {string} */ (text('releases')));
if (releasesDir !== null) {
  await readRelease(releasesDir).catch((/** @type {Error} */ error) => fail(error.message));
}

const [certFile, keyFile] = [text('tls-cert'), text('tls-key')];
if ((certFile === undefined) !== (keyFile === undefined)) fail('--tls-cert and --tls-key go together');
/** @param {string} file */
const readPem = (file) => {
  try {
    return readFileSync(file);
  } catch (error) {
    return fail(`cannot read ${file}: ${/** @type {Error} */ (error).message}`);
  }
};
const tls = certFile && keyFile ? { cert: readPem(certFile), key: readPem(keyFile) } : null;

const quiet = Boolean(args.quiet);
const service = await startDevService({
  port,
  origin,
  releasesDir,
  tls,
  expiresInSeconds: number(text('expires-in'), 'expires-in', { integer: true, min: 1 }),
  intervalSeconds: number(text('interval'), 'interval', { integer: true, min: 1 }),
  provisionAfterSeconds: number(text('provision-after'), 'provision-after', { min: 0 }),
  log: quiet ? () => {} : (line) => process.stdout.write(`dev service: ${line}\n`),
}).catch((/** @type {NodeJS.ErrnoException} */ error) => {
  if (error.code === 'EADDRINUSE') {
    fail(`${LOOPBACK}:${port} is already in use (another dev service?). Stop it, or pick another --port.`);
  }
  return fail(`cannot listen on ${LOOPBACK}:${port}: ${error.message}`);
});

const admin = `${service.scheme}://${LOOPBACK}:${service.port}/__admin`;
const offer = releasesDir
  ? `offering the release in ${releasesDir}`
  : 'no release offered (the update endpoint answers 204)';
process.stdout.write(
  `dev service: listening on ${service.scheme}://${LOOPBACK}:${service.port} (links use ${service.origin})\n` +
    `dev service: ${offer}\n` +
    `dev service: approve a sign-in without a browser: curl -X POST ${admin}/approve\n`,
);

let stopping = false;
/** @param {NodeJS.Signals} signal */
function stop(signal) {
  if (stopping) return;
  stopping = true;
  if (!quiet) process.stdout.write(`dev service: stopping (${signal})\n`);
  service.close().then(() => process.exit(0));
}
process.on('SIGINT', stop);
process.on('SIGTERM', stop);
