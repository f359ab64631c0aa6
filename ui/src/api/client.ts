import { hostFetch } from '../host/http';
import { ServiceUnreachableError, SessionInvalidError, httpError } from './errors';
import { reportRead } from './reachability';
import { API_BASE } from './site';

// Requests to the service's desktop API, carried by the host's http service. Each one has a
// deadline: past it the host cancels the request and the call fails as unreachable.

/** Deadline of reads and of the sign-out. */
export const READ_DEADLINE_MS = 15_000;
/** Deadline of the sign-in calls, which the service may answer more slowly. */
export const SIGN_IN_DEADLINE_MS = 30_000;

interface ServiceRequest {
  method: 'GET' | 'POST';
  path: string;
  token?: string;
  json?: unknown;
  deadlineMs?: number;
}

// Drops a body nobody will read, so that the host can free it.
export function discardBody(response: Response): void {
  response.body?.cancel().catch(() => {});
}

// Reads still waiting for their answer, and who waits for there to be none.
let readsInFlight = 0;
const settledWaiters = new Set<() => void>();

/**
 * Runs `settled` once no read of the service waits for its answer (at once if none does), so
 * that a screen shown with its data can be told from one still loading. Answers the cancel.
 */
export function afterReadsSettle(settled: () => void): () => void {
  if (readsInFlight === 0) {
    settled();
    return () => {};
  }
  settledWaiters.add(settled);
  return () => settledWaiters.delete(settled);
}

function readEnded() {
  if (--readsInFlight > 0) return;
  const waiting = [...settledWaiters];
  settledWaiters.clear();
  for (const settled of waiting) settled();
}

/**
 * Sends the request and reads its answer with `read`, both within the request's deadline.
 * Transport failures reject with ServiceUnreachableError.
 */
export async function callService<T>(
  { method, path, token, json, deadlineMs = READ_DEADLINE_MS }: ServiceRequest,
  read: (response: Response) => Promise<T>,
): Promise<T> {
  const headers: Record<string, string> = {};
  if (token !== undefined) headers.authorization = `Bearer ${token}`;
  if (json !== undefined) headers['content-type'] = 'application/json';
  const deadline = new AbortController();
  // Kept here rather than read back from the signal: not every web engine keeps an abort reason.
  const timedOut = new ServiceUnreachableError(`no answer from ${path} within ${deadlineMs} ms`);
  const timer = setTimeout(() => deadline.abort(timedOut), deadlineMs);
  const isRead = method === 'GET';
  if (isRead) readsInFlight++;
  try {
    let response: Response;
    try {
      response = await hostFetch(
        { method, url: API_BASE + path, headers, ...(json === undefined ? {} : { body: JSON.stringify(json) }) },
        deadline.signal,
      );
    } catch (error) {
      throw deadline.signal.aborted ? timedOut : new ServiceUnreachableError(String(error));
    }
    if (isRead) reportRead(response.status < 500);
    try {
      return await read(response);
    } catch (error) {
      throw deadline.signal.aborted ? timedOut : error;
    }
  } catch (error) {
    if (isRead && error instanceof ServiceUnreachableError) reportRead(false);
    throw error;
  } finally {
    clearTimeout(timer);
    if (isRead) readEnded();
  }
}

// Tokens the service has refused during this page's life.
const refusedTokens = new Set<string>();

/** Whether the service has answered 401 to a read with this token. */
export function tokenWasRefused(token: string): boolean {
  return refusedTokens.has(token);
}

// 401 first (the session is over), then 2xx, then the JSON body.
export function readAuthorised<T>(path: string, token: string): Promise<T> {
  return callService({ method: 'GET', path, token }, async (response) => {
    if (response.status === 401) {
      discardBody(response);
      refusedTokens.add(token);
      throw new SessionInvalidError();
    }
    return readJson<T>(response);
  });
}

export async function readJson<T>(response: Response): Promise<T> {
  if (!response.ok) {
    discardBody(response);
    throw httpError(response.status);
  }
  return (await response.json()) as T;
}
