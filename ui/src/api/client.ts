import { hostFetch } from '../host/http';
import { SessionInvalidError, httpError } from './errors';
import { API_BASE } from './site';

// Requests to the service's desktop API, carried by the host's http service.

interface ServiceRequest {
  method: 'GET' | 'POST';
  path: string;
  token?: string;
  json?: unknown;
}

export function sendToService({ method, path, token, json }: ServiceRequest): Promise<Response> {
  const headers: Record<string, string> = {};
  if (token !== undefined) headers.authorization = `Bearer ${token}`;
  if (json !== undefined) headers['content-type'] = 'application/json';
  return hostFetch({
    method,
    url: API_BASE + path,
    headers,
    ...(json === undefined ? {} : { body: JSON.stringify(json) }),
  });
}

// Drops a body nobody will read, so that the host can free it.
export function discardBody(response: Response): void {
  response.body?.cancel().catch(() => {});
}

// 401 first (the session is over), then 2xx, then the JSON body.
export async function readAuthorised<T>(path: string, token: string): Promise<T> {
  const response = await sendToService({ method: 'GET', path, token });
  if (response.status === 401) {
    discardBody(response);
    throw new SessionInvalidError();
  }
  return readJson<T>(response);
}

export async function readJson<T>(response: Response): Promise<T> {
  if (!response.ok) {
    discardBody(response);
    throw httpError(response.status);
  }
  return (await response.json()) as T;
}
