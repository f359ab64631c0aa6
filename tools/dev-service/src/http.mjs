// Small helpers around node:http: answers and request bodies.

/** @typedef {import('node:http').IncomingMessage} Request */
/** @typedef {import('node:http').ServerResponse} Response */

export const MAX_BODY_BYTES = 64 * 1024;

/**
 * Answers with a JSON body (or none for 204).
 * @param {Response} res
 * @param {number} status
 * @param {unknown} [body]
 * @param {Record<string, string>} [headers]
 */
export function sendJson(res, status, body, headers = {}) {
  if (status === 204 || body === undefined) {
    res.writeHead(status, { 'cache-control': 'no-store', ...headers });
    res.end();
    return;
  }
  const text = JSON.stringify(body);
  res.writeHead(status, {
    'content-type': 'application/json; charset=utf-8',
    'content-length': Buffer.byteLength(text),
    'cache-control': 'no-store',
    ...headers,
  });
  res.end(text);
}

/**
 * Answers with an error object {"error": code}.
 * @param {Response} res
 * @param {number} status
 * @param {string} code
 * @param {Record<string, string>} [headers]
 */
export function sendError(res, status, code, headers = {}) {
  sendJson(res, status, { error: code }, headers);
}

/**
 * Answers with an HTML document. The pages carry no script, so the policy forbids all.
 * @param {Response} res
 * @param {number} status
 * @param {string} html
 */
export function sendHtml(res, status, html) {
  res.writeHead(status, {
    'content-type': 'text/html; charset=utf-8',
    'content-length': Buffer.byteLength(html),
    'cache-control': 'no-store',
    'content-security-policy':
      "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'",
    'x-content-type-options': 'nosniff',
    // The page's own form posts then name their origin; other sites learn nothing.
    'referrer-policy': 'same-origin',
  });
  res.end(html);
}

/**
 * Reads the whole request body as text, refusing bodies above MAX_BODY_BYTES.
 * @param {Request} req
 * @returns {Promise<string | null>} the text, or null when the body is too large
 */
export async function readBody(req) {
  /** @type {Buffer[]} */
  const chunks = [];
  let size = 0;
  for await (const chunk of req) {
    size += chunk.length;
    if (size > MAX_BODY_BYTES) return null;
    chunks.push(chunk);
  }
  return Buffer.concat(chunks).toString('utf8');
}

/**
 * Parses a JSON object body. Empty bodies give an empty object.
 * @param {string} text
 * @returns {Record<string, unknown> | null} null when the text is not a JSON object
 */
export function parseJsonObject(text) {
  if (text.trim() === '') return {};
  try {
    const value = JSON.parse(text);
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

/**
 * The token of an "authorization: Bearer <token>" header, or null.
 * @param {Request} req
 */
export function bearerToken(req) {
  const match = /^Bearer[ \t]+(\S*)[ \t]*$/i.exec(req.headers.authorization ?? '');
  return match ? match[1] : null;
}
