// Test support: stands in for the Velto host's page bridge so that the screens run in host
// mode against a scripted service. The real API client and host HTTP code run unchanged on
// top of it. Install it before anything imports the bridge (use a dynamic import after).

export interface ServiceRequest {
  method: string;
  url: string;
  headers: [string, string][];
}

export interface ServiceAnswer {
  status: number;
  body?: unknown;
}

/** Answers one request; a promise that never settles is a service that never answers. */
export type ServiceRoute = (request: ServiceRequest) => ServiceAnswer | Promise<ServiceAnswer>;

export interface FakeHostService {
  /** Every request sent, in order. */
  readonly requests: ServiceRequest[];
  /** Requests whose address ends with `path`. */
  requestsTo(path: string): ServiceRequest[];
  route: ServiceRoute;
  /** Host calls other than HTTP (updater, app, opener, …), answered by `onCommand`. */
  readonly commands: { command: string; args: Record<string, unknown> | undefined }[];
  onCommand: (command: string, args: Record<string, unknown> | undefined) => unknown;
}

function utf8Base64(text: string): string {
  let binary = '';
  for (const byte of new TextEncoder().encode(text)) binary += String.fromCharCode(byte);
  return btoa(binary);
}

export function installFakeHostService(): FakeHostService {
  let nextHandle = 1;
  const pending = new Map<number, ServiceRequest>();
  const bodies = new Map<number, string>();
  const service: FakeHostService = {
    requests: [],
    requestsTo: (path) => service.requests.filter((request) => new URL(request.url).pathname.endsWith(path)),
    route: () => ({ status: 404 }),
    commands: [],
    onCommand: (command) => {
      throw new Error(`plugin ${command} not found`);
    },
  };

  window.__veltoHost = {
    async invoke(command, args) {
      const rid = args?.rid as number;
      switch (command) {
        case 'plugin:http|fetch': {
          const config = args?.clientConfig as ServiceRequest;
          const request = { method: config.method, url: config.url, headers: config.headers };
          service.requests.push(request);
          const handle = nextHandle++;
          pending.set(handle, request);
          return handle;
        }
        case 'plugin:http|fetch_send': {
          const request = pending.get(rid);
          if (!request) throw new Error('unknown request');
          pending.delete(rid);
          const answer = await service.route(request);
          const handle = nextHandle++;
          bodies.set(handle, answer.body === undefined ? '' : JSON.stringify(answer.body));
          return { status: answer.status, statusText: '', url: request.url, headers: [], rid: handle };
        }
        case 'plugin:http|fetch_read_body': {
          const text = bodies.get(rid);
          bodies.delete(rid);
          return text ? { data: utf8Base64(text), done: false } : { data: '', done: true };
        }
        case 'plugin:http|fetch_cancel_body':
          bodies.delete(rid);
          return null;
        default:
          service.commands.push({ command, args });
          return service.onCommand(command, args);
      }
    },
    channel() {
      return { __channel__: nextHandle++ };
    },
  };
  return service;
}

/** A promise the test settles by hand. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
