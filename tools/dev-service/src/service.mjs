// The dev service: the service API under /api/desktop, the site pages the program opens, the
// release endpoint, and an admin API under /__admin/ for tests and demos. It binds loopback only.

import { createServer } from 'node:http';
import { createServer as createTlsServer } from 'node:https';
import { ADMIN, handleAdmin } from './admin.mjs';
import { DOWNLOAD_PAGE, downloadPage, releaseDownloads } from './download.mjs';
import * as data from './data.mjs';
import { bearerToken, parseJsonObject, readBody, sendError, sendHtml, sendJson } from './http.mjs';
import { approvalPage, checkoutPage, dashboardPage, notFoundPage } from './pages.mjs';
import { sendFile } from './ranges.mjs';
import { cutReleaseManifest, readRelease, releaseFile, releaseManifest } from './releases.mjs';
import { normalizeUserCode, SignIn } from './signin.mjs';
import { Overrides, RequestLog, redactHeaders } from './traffic.mjs';

export const LOOPBACK = '127.0.0.1';
const API = '/api/desktop';
const UPDATE_PATH = /^\/api\/desktop\/update\/([^/]+)\/([^/]+)\/([^/]+)$/;
const DOWNLOAD_PREFIX = '/releases/';

/**
 * @typedef {object} ServiceOptions
 * @property {number} [port] 0 picks a free port
 * @property {string} [origin] origin written into links; defaults to http(s)://localhost:PORT
 * @property {{ cert: string | Buffer, key: string | Buffer } | null} [tls] serve HTTPS with this
 *   certificate and key (PEM) instead of plain HTTP
 * @property {string | null} [releasesDir] folder of the release the update endpoint offers
 * @property {number} [expiresInSeconds] lifetime of a device code
 * @property {number} [intervalSeconds] poll interval the client is told to keep
 * @property {number} [provisionAfterSeconds] how long after a sign-in the provisioning server comes up
 * @property {(line: string) => void} [log] where the one-line request log goes
 *
 * @typedef {import('node:http').IncomingMessage} Request
 * @typedef {import('node:http').ServerResponse} Response
 */

export const DEFAULTS = Object.freeze({
  port: 3000,
  expiresInSeconds: 600,
  intervalSeconds: 3,
  provisionAfterSeconds: 60,
});

/**
 * Starts the dev service and resolves once it listens.
 * @param {ServiceOptions} [options]
 */
export async function startDevService(options = {}) {
  const service = new DevService(options);
  await service.listen();
  return service;
}

export class DevService {
  /** @param {ServiceOptions} options */
  constructor(options) {
    this.port = options.port ?? DEFAULTS.port;
    this.configuredOrigin = options.origin ?? null;
    this.origin = '';
    this.releasesDir = options.releasesDir ?? null;
    this.provisionAfterMs = (options.provisionAfterSeconds ?? DEFAULTS.provisionAfterSeconds) * 1000;
    /** Set by the admin API: the provisioning server runs now, whatever the time since sign-in. */
    this.provisionedNow = false;
    /** Set by the admin API: a server's status, for every session. @type {Map<string, string>} */
    this.serverStatuses = new Map();
    this.log = options.log ?? (() => {});
    this.signIn = new SignIn({
      expiresInSeconds: options.expiresInSeconds ?? DEFAULTS.expiresInSeconds,
      intervalSeconds: options.intervalSeconds ?? DEFAULTS.intervalSeconds,
    });
    this.requests = new RequestLog();
    this.overrides = new Overrides();
    /** @type {Set<string>} */
    this.allowedHosts = new Set();
    this.scheme = options.tls ? 'https' : 'http';
    /** @type {(req: Request, res: Response) => void} */
    const answer = (req, res) => {
      this.handle(req, res).catch((/** @type {Error} */ error) => {
        this.log(`error: ${req.method} ${req.url?.split('?')[0]}: ${error.message}`);
        if (!res.headersSent) sendError(res, 500, 'internal_error');
        else res.destroy();
      });
    };
    this.server = options.tls ? createTlsServer(options.tls, answer) : createServer(answer);
  }

  /** @returns {Promise<void>} */
  listen() {
    return new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(this.port, LOOPBACK, () => {
        this.server.off('error', reject);
        const address = this.server.address();
        if (address && typeof address === 'object') this.port = address.port;
        this.origin = this.configuredOrigin ?? `${this.scheme}://localhost:${this.port}`;
        // Only names of this loopback service are answered: a page in the browser that
        // re-points its own host name at 127.0.0.1 must not reach the API or the admin calls.
        this.allowedHosts = new Set([`localhost:${this.port}`, `${LOOPBACK}:${this.port}`, new URL(this.origin).host]);
        resolve();
      });
    });
  }

  /** Stops listening, releases stalled requests and drops open connections. */
  async close() {
    this.overrides.clear();
    const closed = new Promise((resolve) => this.server.close(resolve));
    this.server.closeAllConnections();
    await closed;
  }

  /** Forgets every code, token, override, set status and logged request. */
  reset() {
    const { expiresInSeconds, intervalSeconds } = this.signIn;
    this.signIn = new SignIn({ expiresInSeconds, intervalSeconds });
    this.overrides.clear();
    this.requests.clear();
    this.provisionedNow = false;
    this.serverStatuses.clear();
  }

  /** @param {Request} req @param {Response} res */
  async handle(req, res) {
    if (!this.allowedHosts.has(req.headers.host ?? '')) {
      sendError(res, 421, 'misdirected_request');
      return;
    }
    const url = new URL(req.url ?? '/', this.origin);
    const method = req.method ?? 'GET';
    if (url.pathname.startsWith(ADMIN)) {
      await handleAdmin(this, req, res, method, url);
      return;
    }

    const token = bearerToken(req);
    const entry = this.requests.record({
      method,
      path: url.pathname,
      query: url.search,
      headers: redactHeaders(req.headers),
      token: this.signIn.tokenState(token),
    });
    res.on('finish', () => {
      entry.status = res.statusCode;
      this.log(`${method} ${url.pathname} ${res.statusCode}`);
    });

    const override = this.overrides.take(method, url.pathname);
    if (override) {
      if (override.stall) await this.overrides.stall();
      if (override.delayMs > 0) await new Promise((resolve) => setTimeout(resolve, override.delayMs));
      if (res.destroyed) return;
      if (override.status !== null) {
        const fallback = override.status === 204 ? undefined : { error: 'overridden' };
        sendJson(res, override.status, override.body ?? fallback);
        return;
      }
    }
    await this.route(req, res, method, url, token);
  }

  /**
   * @param {Request} req @param {Response} res @param {string} method @param {URL} url
   * @param {string | null} token
   */
  async route(req, res, method, url, token) {
    const path = url.pathname;
    /** @param {string[]} allowed */
    const only = (...allowed) => {
      if (allowed.includes(method)) return true;
      sendError(res, 405, 'method_not_allowed', { allow: allowed.join(', ') });
      return false;
    };

    switch (path) {
      case `${API}/me`:
      case `${API}/servers`:
      case `${API}/orders`: {
        if (!only('GET')) return;
        const session = this.signIn.session(token);
        if (!session) {
          sendError(res, 401, 'invalid_token', { 'www-authenticate': 'Bearer' });
          return;
        }
        const provisioned = this.provisionedNow || Date.now() - session.issuedAt >= this.provisionAfterMs;
        const records = {
          [`${API}/me`]: () => data.PROFILE,
          [`${API}/servers`]: () => data.servers(provisioned, this.serverStatuses),
          [`${API}/orders`]: () => data.orders(provisioned),
        };
        sendJson(res, 200, records[path]());
        return;
      }
      case `${API}/catalog`:
        if (only('GET')) sendJson(res, 200, data.catalog(this.origin));
        return;
      case `${API}/login`:
        if (only('POST')) this.startSignIn(res);
        return;
      case `${API}/token`:
        if (only('POST')) await this.pollToken(req, res);
        return;
      case `${API}/logout`:
        // Ending a session is idempotent: unknown, empty or revoked tokens are simply done.
        if (!only('POST')) return;
        this.signIn.revoke(token);
        sendJson(res, 204);
        return;
      case '/desktop':
        if (!only('GET', 'POST')) return;
        if (method === 'GET') this.showApproval(res, url.searchParams.get('code'));
        else await this.approveFromPage(req, res);
        return;
      case DOWNLOAD_PAGE:
        if (only('GET')) await this.showDownloads(res, url.searchParams.get('kind'));
        return;
      case '/login':
        if (only('GET')) {
          const page = checkoutPage(url.searchParams.get('next'), this.origin);
          sendHtml(res, page.status, page.html);
        }
        return;
      case '/dashboard':
        if (only('GET')) {
          const page = dashboardPage(url);
          sendHtml(res, page.status, page.html);
        }
        return;
    }

    if (UPDATE_PATH.test(path)) {
      if (only('GET')) await this.answerUpdate(res);
      return;
    }
    if (path.startsWith(DOWNLOAD_PREFIX)) {
      if (only('GET')) await this.sendReleaseFile(req, res, path.slice(DOWNLOAD_PREFIX.length));
      return;
    }
    if (path.startsWith(`${API}/`)) sendError(res, 404, 'not_found');
    else sendHtml(res, 404, notFoundPage());
  }

  /** @param {Response} res */
  startSignIn(res) {
    const code = this.signIn.start();
    const verification = `${this.origin}/desktop`;
    sendJson(res, 200, {
      device_code: code.deviceCode,
      user_code: code.userCode,
      verification_uri: verification,
      verification_uri_complete: `${verification}?code=${code.userCode}`,
      expires_in: this.signIn.expiresInSeconds,
      interval: this.signIn.intervalSeconds,
    });
    this.log(`sign-in started with the code ${code.userCode}: approve it at ${verification}?code=${code.userCode}`);
  }

  /** @param {Request} req @param {Response} res */
  async pollToken(req, res) {
    const text = await readBody(req);
    if (text === null) {
      sendError(res, 413, 'body_too_large');
      return;
    }
    const body = parseJsonObject(text);
    if (!body || typeof body.device_code !== 'string') {
      sendError(res, 400, 'invalid_request');
      return;
    }
    const result = this.signIn.poll(body.device_code);
    switch (result.state) {
      case 'pending':
        sendError(res, 428, 'authorization_pending');
        return;
      case 'expired':
        sendError(res, 410, 'expired_token');
        return;
      case 'unknown':
        sendError(res, 400, 'invalid_grant');
        return;
      case 'ok':
        sendJson(res, 200, { access_token: result.token, token_type: 'Bearer' });
    }
  }

  /** @param {Response} res @param {string | null} typed */
  showApproval(res, typed) {
    if (typed === null) {
      sendHtml(res, 200, approvalPage({ state: 'ask' }));
      return;
    }
    const userCode = normalizeUserCode(typed);
    const state = userCode ? this.signIn.codeState(userCode) : 'unknown';
    const status = { pending: 200, approved: 200, expired: 410, unknown: 404 }[state];
    sendHtml(res, status, approvalPage({ state, userCode, typed }));
  }

  /** @param {Request} req @param {Response} res */
  async approveFromPage(req, res) {
    if (!this.sameSiteForm(req)) {
      sendError(res, 403, 'forbidden_origin');
      return;
    }
    const text = await readBody(req);
    if (text === null) {
      sendError(res, 413, 'body_too_large');
      return;
    }
    const typed = new URLSearchParams(text).get('code') ?? '';
    const userCode = normalizeUserCode(typed);
    const state = userCode ? this.signIn.approve(userCode).state : 'unknown';
    if (state === 'approved') this.log(`sign-in code ${userCode} approved in the browser`);
    const shown = state === 'approved' || state === 'expired' ? state : 'unknown';
    const status = { approved: 200, expired: 410, unknown: 404 }[shown];
    sendHtml(res, status, approvalPage({ state: shown, userCode, typed }));
  }

  /**
   * A form post from a page of another site must not approve anything. Browsers say where a
   * post comes from (`Sec-Fetch-Site`) and, unless a referrer policy hides it, the posting
   * page's origin; when the origin is hidden it arrives as "null". Tools such as curl send
   * neither.
   * @param {Request} req
   */
  sameSiteForm(req) {
    const origin = req.headers.origin;
    const site = req.headers['sec-fetch-site'];
    if (site !== undefined) {
      return site === 'same-origin' && (origin === undefined || origin === 'null' || this.isOwnOrigin(origin));
    }
    return origin === undefined || this.isOwnOrigin(origin);
  }

  /** @param {string} origin */
  isOwnOrigin(origin) {
    try {
      return this.allowedHosts.has(new URL(origin).host);
    } catch {
      return false;
    }
  }

  /** @param {Response} res */
  async answerUpdate(res) {
    if (this.releasesDir === null) {
      sendJson(res, 204);
      return;
    }
    const release = await readRelease(this.releasesDir);
    if ('files' in release) {
      sendJson(res, 200, cutReleaseManifest(release, `${this.origin}${DOWNLOAD_PREFIX}`));
      return;
    }
    const downloadUrl = `${this.origin}${DOWNLOAD_PREFIX}${encodeURIComponent(release.fileName)}`;
    sendJson(res, 200, releaseManifest(release, downloadUrl));
  }

  /** @param {Response} res @param {string | null} packageKind */
  async showDownloads(res, packageKind) {
    const release = this.releasesDir === null ? null : await readRelease(this.releasesDir);
    sendHtml(res, 200, downloadPage(release && releaseDownloads(release), packageKind, DOWNLOAD_PREFIX));
  }

  /** @param {Request} req @param {Response} res @param {string} encodedName */
  async sendReleaseFile(req, res, encodedName) {
    const release = this.releasesDir === null ? null : await readRelease(this.releasesDir);
    let name = null;
    try {
      name = decodeURIComponent(encodedName);
    } catch {
      // not a name we could have written
    }
    // Only the release folder's own files are served: the name is looked up among the files
    // found there, never joined to a path.
    const file = release && name !== null ? releaseFile(release, name) : undefined;
    if (!file || name === null) {
      sendError(res, 404, 'not_found');
      return;
    }
    const baseName = name.slice(name.lastIndexOf('/') + 1);
    await sendFile(res, file, req.headers.range, {
      'content-type': 'application/octet-stream',
      'content-disposition': `attachment; filename="${encodeURIComponent(baseName)}"`,
    });
  }

}
