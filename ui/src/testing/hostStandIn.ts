import type { HostChannel, VeltoHostBridge } from '../host/bridge';
import * as Command from '../host/commands';

// Stands in for the Velto host behind the page bridge in unit tests, so that the real service,
// API client and host HTTP code run unchanged on top of it. Its http service either answers
// from `route` (a scripted service) or, without a route, performs real requests: addresses
// under the service site go to `serviceOrigin`, a local test server. The token store is a
// variable, the opener records addresses, and every call is recorded.
//
// The page decides its mode when its modules load: install the stand-in first, then import
// them (a dynamic import, after vi.resetModules where needed).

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

type CommandCall = { command: string; args: Record<string, unknown> | undefined };

export interface HostStandIn {
  bridge: VeltoHostBridge;
  /** Every bridge call, in order. */
  calls: CommandCall[];
  /** Every call other than the http service's, in order. */
  commands: CommandCall[];
  /** Every HTTP request sent, in order. */
  requests: ServiceRequest[];
  /** Requests whose address path ends with `path`. */
  requestsTo(path: string): ServiceRequest[];
  /** Requests cancelled through `plugin:http|fetch_cancel`, by address. */
  cancelled: string[];
  /** Scripted answers; null sends the requests to `serviceOrigin` for real. */
  route: ServiceRoute | null;
  serviceOrigin: string;
  storedToken: string | null;
  openedUrls: string[];
  /** Makes the next calls of a command reject with the host's error text. */
  failing: Map<string, string>;
  /** What f3_trigger answers: the trigger the desktop bound the window toggle to. */
  shortcutTrigger: string | null;
  /** What desktop_names answers. */
  desktopNames: string[];
  /** Answers every call other than the http service's; the default plays the host. */
  onCommand: (command: string, args: Record<string, unknown> | undefined) => unknown;
  /** The page's open event channels, by id. */
  channels: Map<number, (message: unknown) => void>;
  /** Every notification the page sent, in order. */
  notifications: SentNotification[];
  /** Plays the user's click on a notification the page sent, as the host reports it. */
  clickNotification(notification: SentNotification): void;
  /** Whether the session's autostart entry exists. */
  autostart: boolean;
  /** What `plugin:background|set` answers: whether the desktop's panel shows status icons. */
  panel: boolean;
  /** Whether `plugin:background|quit` was called. */
  quit: boolean;
  /** Empties what the stand-in has recorded (calls, requests, cancellations, opened
   * addresses, notifications); its answers and settings stay as they are. */
  clearRecords(): void;
}

export interface SentNotification {
  title: string;
  body: string;
  tag: string;
  action: string | undefined;
  onAction: HostChannel | undefined;
}

interface ClientConfig {
  method: string;
  url: string;
  headers: [string, string][];
  data: string | null;
}

interface Exchange {
  request: ServiceRequest;
  data: string | null;
  cancel: AbortController;
}


function createHostStandIn(serviceSite = 'https://velto.gg'): HostStandIn {
  const exchanges = new Map<number, Exchange>();
  const bodies = new Map<number, ReadableStreamDefaultReader<Uint8Array>>();
  let nextHandle = 1;

  function hostCommand(command: string, args: Record<string, unknown> | undefined): unknown {
    switch (command) {
      case Command.TokenGet:
        return standIn.storedToken;
      case Command.TokenSet:
        standIn.storedToken = String(args?.token);
        return null;
      case Command.TokenClear:
        standIn.storedToken = null;
        return null;
      case Command.WindowToggle:
      case Command.WindowRest:
      case Command.WindowAwake:
        return null;
      case Command.ShortcutTrigger:
        return standIn.shortcutTrigger;
      case Command.DesktopNames:
        return standIn.desktopNames;
      case Command.OpenUrl:
        standIn.openedUrls.push(String(args?.url));
        return null;
      case Command.Notify:
        standIn.notifications.push({
          title: String(args?.title),
          body: String(args?.body),
          tag: String(args?.tag),
          action: typeof args?.action === 'string' ? args.action : undefined,
          onAction: args?.onAction as HostChannel | undefined,
        });
        return null;
      case Command.AutostartEnable:
      case Command.AutostartDisable:
        standIn.autostart = command.endsWith('enable');
        return null;
      case Command.BackgroundSet:
        return { panel: standIn.panel };
      case Command.BackgroundQuit:
        standIn.quit = true;
        return null;
      default:
        throw new Error(`plugin ${command} not found`);
    }
  }

  const standIn: HostStandIn = {
    calls: [],
    commands: [],
    requests: [],
    requestsTo: (path) => standIn.requests.filter((request) => new URL(request.url).pathname.endsWith(path)),
    cancelled: [],
    route: null,
    serviceOrigin: '',
    storedToken: null,
    openedUrls: [],
    failing: new Map(),
    shortcutTrigger: null,
    desktopNames: [],
    onCommand: hostCommand,
    channels: new Map(),
    notifications: [],
    clickNotification(notification) {
      const id = notification.onAction?.__channel__;
      const deliver = id === undefined ? undefined : standIn.channels.get(id);
      deliver?.({ tag: notification.tag });
    },
    autostart: false,
    panel: true,
    quit: false,
    clearRecords() {
      for (const record of [standIn.calls, standIn.commands, standIn.requests, standIn.cancelled, standIn.openedUrls, standIn.notifications])
        record.length = 0;
    },
    bridge: {
      async invoke(command, args) {
        standIn.calls.push({ command, args });
        const failure = standIn.failing.get(command);
        if (failure !== undefined) throw new Error(failure);
        if (command.startsWith('plugin:http|')) return http(command, args ?? {});
        standIn.commands.push({ command, args });
        return standIn.onCommand(command, args);
      },
      channel(onMessage): HostChannel {
        const id = nextHandle++;
        standIn.channels.set(id, onMessage);
        return { __channel__: id };
      },
    },
  };

  function readerOf(text: string): ReadableStreamDefaultReader<Uint8Array> {
    return new Response(text).body!.getReader();
  }

  // Sends the request to the local test server, as the host's http service would.
  async function forward({ request, data, cancel }: Exchange): Promise<Response> {
    if (!request.url.startsWith(serviceSite)) throw new Error(`url not allowed on the configured scope: ${request.url}`);
    return fetch(standIn.serviceOrigin + request.url.slice(serviceSite.length), {
      method: request.method,
      headers: request.headers,
      body: data === null ? null : Buffer.from(data, 'base64'),
      signal: cancel.signal,
    });
  }

  // Waits for the scripted answer, or for the page to cancel the request.
  function scripted(exchange: Exchange, route: ServiceRoute): Promise<ServiceAnswer> {
    return new Promise<ServiceAnswer>((resolve, reject) => {
      exchange.cancel.signal.addEventListener('abort', () => reject(new Error('request cancelled')));
      Promise.resolve(route(exchange.request)).then(resolve, reject);
    });
  }

  async function http(command: string, args: Record<string, unknown>): Promise<unknown> {
    const rid = args.rid as number;
    switch (command) {
      case Command.HttpFetch: {
        const config = args.clientConfig as ClientConfig;
        const request = { method: config.method, url: config.url, headers: config.headers };
        standIn.requests.push(request);
        const handle = nextHandle++;
        exchanges.set(handle, { request, data: config.data, cancel: new AbortController() });
        return handle;
      }
      case Command.HttpFetchSend: {
        const exchange = exchanges.get(rid);
        if (!exchange) throw new Error('unknown request');
        const handle = nextHandle++;
        try {
          if (standIn.route) {
            const answer = await scripted(exchange, standIn.route);
            const text = answer.body === undefined ? '' : JSON.stringify(answer.body);
            bodies.set(handle, readerOf(text));
            return { status: answer.status, statusText: '', url: exchange.request.url, headers: [], rid: handle };
          }
          const response = await forward(exchange);
          if (response.body) bodies.set(handle, response.body.getReader());
          return {
            status: response.status,
            statusText: response.statusText,
            url: exchange.request.url,
            headers: [...response.headers],
            rid: handle,
          };
        } finally {
          exchanges.delete(rid);
        }
      }
      case Command.HttpFetchCancel: {
        const exchange = exchanges.get(rid);
        if (exchange) {
          standIn.cancelled.push(exchange.request.url);
          exchange.cancel.abort();
        }
        return null;
      }
      case Command.HttpFetchReadBody: {
        const reader = bodies.get(rid);
        if (!reader) return { data: '', done: true };
        const { value, done } = await reader.read();
        if (done) bodies.delete(rid);
        return { data: value ? Buffer.from(value).toString('base64') : '', done };
      }
      case Command.HttpFetchCancelBody:
        await bodies.get(rid)?.cancel();
        bodies.delete(rid);
        return null;
      default:
        throw new Error(`plugin ${command} not found`);
    }
  }

  return standIn;
}

// Puts the stand-in where the host puts its bridge.
export function installHostStandIn(serviceSite = 'https://velto.gg'): HostStandIn {
  const standIn = createHostStandIn(serviceSite);
  window.__veltoHost = standIn.bridge;
  return standIn;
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

