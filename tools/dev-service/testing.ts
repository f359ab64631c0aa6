// Shared by the dev service's tests: a real service on an ephemeral port and a small client.

import { afterEach } from 'vitest';
import { startDevService, type DevService, type ServiceOptions } from 'velto-dev-service';

const running: DevService[] = [];
afterEach(async () => {
  await Promise.all(running.splice(0).map((service) => service.close()));
});

/** Starts a service on a free port; it is closed after the test. */
export async function serve(options: ServiceOptions = {}) {
  const service = await startDevService({ port: 0, ...options });
  running.push(service);
  const base = `http://127.0.0.1:${service.port}`;

  type Call = { token?: string; body?: unknown; headers?: Record<string, string> };
  const call = (method: string, path: string, { token, body, headers = {} }: Call = {}) =>
    fetch(base + path, {
      method,
      headers: {
        ...(token !== undefined && { authorization: `Bearer ${token}` }),
        ...(body !== undefined && typeof body !== 'string' && { 'content-type': 'application/json' }),
        ...headers,
      },
      body: body === undefined ? undefined : typeof body === 'string' ? body : JSON.stringify(body),
    });

  /** Signs in through the device flow with the admin approval; answers the token. */
  const signIn = async () => {
    const login = await (await call('POST', '/api/desktop/login')).json();
    await call('POST', '/__admin/approve', { body: { user_code: login.user_code } });
    const answer = await call('POST', '/api/desktop/token', { body: { device_code: login.device_code } });
    return (await answer.json()).access_token as string;
  };

  return { service, base, call, signIn };
}
