// The admin API under /__admin/, for tests and demos on this machine: approve a sign-in code,
// revoke tokens, override or stall endpoints, read and clear the request log, reset.
//
//   GET    /__admin/health      {"ok": true} once the service answers
//   POST   /__admin/approve     {"user_code"?}  approves that code, or the newest pending one
//   POST   /__admin/revoke      {"token"?}      revokes that token, or every live one
//   POST   /__admin/override    {"path", "method"?, "status"?, "body"?, "stall"?, "delayMs"?, "times"?}
//   DELETE /__admin/override    removes every override and lets stalled requests go on
//   GET    /__admin/requests    {"counts": {"GET /api/desktop/me": 2, ...}, "recent": [...]}
//   DELETE /__admin/requests    clears the log
//   POST   /__admin/provision   {}  the provisioning server runs from now on, for every session
//   POST   /__admin/status      {"id", "status"}  that server has that status from now on, for every session
//   POST   /__admin/reset       forgets codes, tokens, overrides, set statuses and the log

import { SERVER_STATUSES, isServerId } from './data.mjs';
import { parseJsonObject, readBody, sendError, sendJson } from './http.mjs';
import { normalizeUserCode } from './signin.mjs';
import { Overrides } from './traffic.mjs';

export const ADMIN = '/__admin/';

/**
 * @typedef {import('node:http').IncomingMessage} Request
 * @typedef {import('node:http').ServerResponse} Response
 */

/**
 * Answers a call of the admin API.
 * @param {import('./service.mjs').DevService} service
 * @param {Request} req @param {Response} res @param {string} method @param {URL} url
 */
export async function handleAdmin(service, req, res, method, url) {
  // The admin calls are for local tools (curl, test code), never for a web page: browsers
  // name the calling page's origin on every call that could change something.
  if (req.headers.origin !== undefined) {
    sendError(res, 403, 'admin_is_for_local_tools');
    return;
  }
  const action = `${method} ${url.pathname.slice(ADMIN.length)}`;
  if (action === 'GET health') {
    sendJson(res, 200, { ok: true });
    return;
  }
  if (action === 'GET requests') {
    sendJson(res, 200, service.requests);
    return;
  }
  const text = await readBody(req);
  const body = text === null ? null : parseJsonObject(text);
  if (!body) {
    sendError(res, 400, 'body_must_be_a_json_object');
    return;
  }
  switch (action) {
    case 'POST approve': {
      const named = body.user_code === undefined ? null : normalizeUserCode(body.user_code);
      if (body.user_code !== undefined && !named) {
        sendError(res, 400, 'invalid_user_code');
        return;
      }
      const result = service.signIn.approve(named);
      const status = { approved: 200, expired: 410, unknown: 404, 'none-pending': 404 }[result.state];
      if (result.state === 'approved') service.log(`sign-in code ${result.userCode} approved through the admin API`);
      sendJson(res, status, { state: result.state, user_code: result.userCode });
      return;
    }
    case 'POST revoke': {
      if (body.token !== undefined && typeof body.token !== 'string') {
        sendError(res, 400, 'invalid_token');
        return;
      }
      const revoked = body.token === undefined ? service.signIn.revokeAll() : Number(service.signIn.revoke(body.token));
      sendJson(res, 200, { revoked });
      return;
    }
    case 'POST override': {
      const override = Overrides.parse(body);
      if (typeof override === 'string') {
        sendJson(res, 400, { error: 'invalid_override', message: override });
        return;
      }
      service.overrides.add(override);
      sendJson(res, 201, { path: override.path });
      return;
    }
    case 'DELETE override':
      service.overrides.clear();
      sendJson(res, 204);
      return;
    case 'DELETE requests':
      service.requests.clear();
      sendJson(res, 204);
      return;
    case 'POST provision':
      service.provisionedNow = true;
      service.log('the provisioning server runs now, through the admin API');
      sendJson(res, 204);
      return;
    case 'POST status': {
      const { id, status } = body;
      if (typeof id !== 'string' || !isServerId(id)) {
        sendError(res, 404, 'no_such_server');
        return;
      }
      if (typeof status !== 'string' || !SERVER_STATUSES.includes(status)) {
        sendError(res, 400, 'invalid_status');
        return;
      }
      service.serverStatuses.set(id, status);
      service.log(`server ${id} is ${status} now, through the admin API`);
      sendJson(res, 204);
      return;
    }
    case 'POST reset':
      service.reset();
      sendJson(res, 204);
      return;
  }
  sendError(res, 404, 'no_such_admin_call');
}
