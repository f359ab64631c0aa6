// What tests and demos can see and steer of the service's traffic: the request log with its
// counts, and the overrides that make an endpoint answer a given status or stall.

/**
 * @typedef {{ method: string, path: string, query: string, headers: Record<string, string>,
 *   token: 'none' | 'valid' | 'revoked' | 'unknown', status: number | null, at: string }} LoggedRequest
 * @typedef {{ method: string | null, path: string, status: number | null, body: unknown,
 *   stall: boolean, delayMs: number, remaining: number }} Override
 */

const KEPT_REQUESTS = 200;

// Headers that carry credentials: the log keeps their presence, never their value.
const SECRET_HEADERS = new Set(['authorization', 'cookie', 'proxy-authorization']);

/**
 * Keeps the scheme of an authorization value ("Bearer [redacted]"), drops the credential.
 * @param {string} value
 */
function redactAuthorization(value) {
  const scheme = /^(\S+)\s+\S/.exec(value);
  return scheme ? `${scheme[1]} [redacted]` : '[redacted]';
}

/**
 * Copies request headers for the log with credential values replaced.
 * @param {import('node:http').IncomingHttpHeaders} headers
 * @returns {Record<string, string>}
 */
export function redactHeaders(headers) {
  /** @type {Record<string, string>} */
  const copy = {};
  for (const [name, value] of Object.entries(headers)) {
    if (value === undefined) continue;
    const text = Array.isArray(value) ? value.join(', ') : value;
    if (!SECRET_HEADERS.has(name)) copy[name] = text;
    else if (name === 'authorization') copy[name] = redactAuthorization(text);
    else copy[name] = '[redacted]';
  }
  return copy;
}

export class RequestLog {
  constructor() {
    /** @type {LoggedRequest[]} */
    this.recent = [];
    /** @type {Map<string, number>} */
    this.counts = new Map();
  }

  /** @param {Omit<LoggedRequest, 'status' | 'at'>} request */
  record(request) {
    /** @type {LoggedRequest} */
    const entry = { ...request, status: null, at: new Date().toISOString() };
    this.recent.push(entry);
    if (this.recent.length > KEPT_REQUESTS) this.recent.shift();
    const key = `${request.method} ${request.path}`;
    this.counts.set(key, (this.counts.get(key) ?? 0) + 1);
    return entry;
  }

  clear() {
    this.recent = [];
    this.counts.clear();
  }

  toJSON() {
    return { counts: Object.fromEntries(this.counts), recent: this.recent };
  }
}

export class Overrides {
  constructor() {
    /** @type {Override[]} */
    this.list = [];
    /** @type {Set<() => void>} */
    this.stalled = new Set();
  }

  /**
   * Reads an override from an admin request body.
   * @param {Record<string, unknown>} body
   * @returns {Override | string} the override, or what is wrong with the body
   */
  static parse(body) {
    const { method = null, path, status = null, stall = false, delayMs = 0, times = null } = body;
    /** @param {unknown} value @param {number} min @param {number} max */
    const wholeIn = (value, min, max) => Number.isInteger(value) && Number(value) >= min && Number(value) <= max;
    if (typeof path !== 'string' || !path.startsWith('/')) {
      return '"path" must be a path such as /api/desktop/servers';
    }
    if (method !== null && (typeof method !== 'string' || !/^[A-Z]+$/.test(method))) {
      return '"method" must be an upper-case HTTP method';
    }
    if (status !== null && !wholeIn(status, 200, 599)) return '"status" must be an HTTP status from 200 to 599';
    if (typeof stall !== 'boolean') return '"stall" must be true or false';
    if (!wholeIn(delayMs, 0, Infinity)) return '"delayMs" must be a whole number of milliseconds';
    if (times !== null && !wholeIn(times, 1, Infinity)) return '"times" must be a positive whole number';
    if (status === null && !stall && delayMs === 0) return 'give at least one of "status", "stall" or "delayMs"';
    return {
      method: /** @type {string | null} */ (method),
      path,
      status: /** @type {number | null} */ (status),
      body: body.body,
      stall,
      delayMs: Number(delayMs),
      remaining: times === null ? Infinity : Number(times),
    };
  }

  /** @param {Override} override */
  add(override) {
    this.list.push(override);
  }

  /**
   * Takes the first override for a request, counting it against its `times`.
   * @param {string} method @param {string} path
   */
  take(method, path) {
    const index = this.list.findIndex((o) => o.path === path && (o.method === null || o.method === method));
    if (index < 0) return null;
    const override = this.list[index];
    override.remaining -= 1;
    if (override.remaining <= 0) this.list.splice(index, 1);
    return override;
  }

  /**
   * Holds a stalled request until the overrides are cleared or the service stops.
   * @returns {Promise<void>}
   */
  stall() {
    return new Promise((resolve) => this.stalled.add(resolve));
  }

  /** Removes every override and lets stalled requests go on as if never stalled. */
  clear() {
    this.list = [];
    for (const release of this.stalled) release();
    this.stalled.clear();
  }
}
