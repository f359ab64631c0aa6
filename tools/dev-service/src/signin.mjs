// Device sign-in and session tokens: the service hands out a device code, the player approves
// its user code in the browser, and the next poll with the device code receives the token.

import { randomBytes } from 'node:crypto';

export const TOKEN_PREFIX = 'vlt_';

// 32 upper-case letters and digits without the look-alikes 0/O and 1/I: a byte masked to five
// bits picks one without bias.
const USER_CODE_ALPHABET = 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789';

// Expired codes are remembered this long so that late polls still get 410 rather than 400.
const FORGET_EXPIRED_AFTER_MS = 60 * 60 * 1000;

/**
 * @typedef {{ deviceCode: string, userCode: string, expiresAt: number, token: string | null }} DeviceCode
 * @typedef {{ issuedAt: number, revoked: boolean }} Session
 * @typedef {'pending' | 'approved' | 'expired' | 'unknown'} CodeState
 */

function randomUserCode() {
  const chars = [...randomBytes(8)].map((byte) => USER_CODE_ALPHABET[byte & 31]);
  return `${chars.slice(0, 4).join('')}-${chars.slice(4).join('')}`;
}

/**
 * Reads what a person typed as a user code: case, spaces and the dash do not matter.
 * @param {unknown} input
 * @returns {string | null} the code as "XXXX-XXXX", or null when it cannot be one
 */
export function normalizeUserCode(input) {
  if (typeof input !== 'string') return null;
  const bare = input.toUpperCase().replace(/[\s-]/g, '');
  if (bare.length !== 8 || [...bare].some((c) => !USER_CODE_ALPHABET.includes(c))) return null;
  return `${bare.slice(0, 4)}-${bare.slice(4)}`;
}

export class SignIn {
  /**
   * @param {{ expiresInSeconds: number, intervalSeconds: number, now?: () => number }} options
   */
  constructor({ expiresInSeconds, intervalSeconds, now = Date.now }) {
    this.expiresInSeconds = expiresInSeconds;
    this.intervalSeconds = intervalSeconds;
    this.now = now;
    /** @type {Map<string, DeviceCode>} */
    this.byDeviceCode = new Map();
    /** @type {Map<string, DeviceCode>} */
    this.byUserCode = new Map();
    /** @type {Map<string, Session>} */
    this.sessions = new Map();
  }

  /** Starts a device sign-in. */
  start() {
    this.forgetOldCodes();
    let userCode = randomUserCode();
    while (this.byUserCode.has(userCode)) userCode = randomUserCode();
    /** @type {DeviceCode} */
    const code = {
      deviceCode: randomBytes(32).toString('base64url'),
      userCode,
      expiresAt: this.now() + this.expiresInSeconds * 1000,
      token: null,
    };
    this.byDeviceCode.set(code.deviceCode, code);
    this.byUserCode.set(code.userCode, code);
    return code;
  }

  /**
   * One poll of the client. An approved code keeps answering its token until it expires, so a
   * client that failed to keep the token (its keyring was locked, say) can still finish.
   * @param {string} deviceCode
   * @returns {{ state: 'pending' | 'expired' | 'unknown' } | { state: 'ok', token: string }}
   */
  poll(deviceCode) {
    const code = this.byDeviceCode.get(deviceCode);
    if (!code) return { state: 'unknown' };
    if (this.now() >= code.expiresAt) return { state: 'expired' };
    return code.token ? { state: 'ok', token: code.token } : { state: 'pending' };
  }

  /**
   * @param {string} userCode a normalised user code
   * @returns {CodeState}
   */
  codeState(userCode) {
    const code = this.byUserCode.get(userCode);
    if (!code) return 'unknown';
    if (this.now() >= code.expiresAt) return 'expired';
    return code.token ? 'approved' : 'pending';
  }

  /**
   * Approves a user code, or the newest pending one when none is named.
   * @param {string | null} userCode a normalised user code
   * @returns {{ state: 'approved' | 'expired' | 'unknown' | 'none-pending', userCode: string | null }}
   *   `approved` when the code is (now or already) approved
   */
  approve(userCode) {
    const code = userCode ? this.byUserCode.get(userCode) : this.newestPending();
    if (!code) return { state: userCode ? 'unknown' : 'none-pending', userCode };
    if (this.now() >= code.expiresAt) return { state: 'expired', userCode: code.userCode };
    if (!code.token) {
      code.token = TOKEN_PREFIX + randomBytes(32).toString('base64url');
      this.sessions.set(code.token, { issuedAt: this.now(), revoked: false });
    }
    return { state: 'approved', userCode: code.userCode };
  }

  /**
   * The live session of a bearer token, or null for a missing, unknown or revoked one.
   * @param {string | null} token
   */
  session(token) {
    const session = token ? this.sessions.get(token) : undefined;
    return session && !session.revoked ? session : null;
  }

  /**
   * What a request's token is, for the request log (which never holds the token itself).
   * @param {string | null} token
   * @returns {'none' | 'valid' | 'revoked' | 'unknown'}
   */
  tokenState(token) {
    if (!token) return 'none';
    const session = this.sessions.get(token);
    if (!session) return 'unknown';
    return session.revoked ? 'revoked' : 'valid';
  }

  /**
   * Ends the session of one token; unknown and already revoked tokens are left as they are.
   * @param {string | null} token
   * @returns {boolean} whether a live session ended
   */
  revoke(token) {
    const session = token ? this.sessions.get(token) : undefined;
    if (!session || session.revoked) return false;
    session.revoked = true;
    return true;
  }

  /** Ends every live session. @returns {number} how many ended */
  revokeAll() {
    let ended = 0;
    for (const session of this.sessions.values()) {
      if (!session.revoked) {
        session.revoked = true;
        ended += 1;
      }
    }
    return ended;
  }

  newestPending() {
    /** @type {DeviceCode | undefined} */
    let newest;
    for (const code of this.byDeviceCode.values()) {
      if (!code.token && this.now() < code.expiresAt) newest = code;
    }
    return newest;
  }

  forgetOldCodes() {
    const horizon = this.now() - FORGET_EXPIRED_AFTER_MS;
    for (const code of this.byDeviceCode.values()) {
      if (code.expiresAt < horizon) {
        this.byDeviceCode.delete(code.deviceCode);
        this.byUserCode.delete(code.userCode);
      }
    }
  }
}
