import type { VeltoHostBridge } from '../host/bridge';

// Stands in for the Velto host behind the page bridge in unit tests: the http service performs
// real requests (addresses under the service site are sent to a local test server instead),
// the opener records addresses, and the token store is a variable. Every call is recorded.

export interface HostStandIn {
  bridge: VeltoHostBridge;
  calls: { command: string; args: Record<string, unknown> | undefined }[];
  storedToken: string | null;
  openedUrls: string[];
  // Makes the next calls of a command reject with the host's error text.
  failing: Map<string, string>;
  // Where requests for the service site go.
  serviceOrigin: string;
  // What f3_trigger answers: the trigger the desktop bound the window toggle to.
  shortcutTrigger: string | null;
}

interface ClientConfig {
  method: string;
  url: string;
  headers: [string, string][];
  data: string | null;
}

export function createHostStandIn(serviceSite: string): HostStandIn {
  const requests = new Map<number, ClientConfig>();
  const bodies = new Map<number, ReadableStreamDefaultReader<Uint8Array>>();
  let nextRid = 1;

  const standIn: HostStandIn = {
    calls: [],
    storedToken: null,
    openedUrls: [],
    failing: new Map(),
    serviceOrigin: '',
    shortcutTrigger: null,
    bridge: {
      async invoke(command, args) {
        standIn.calls.push({ command, args });
        const failure = standIn.failing.get(command);
        if (failure !== undefined) throw new Error(failure);
        return handle(command, args ?? {});
      },
      channel() {
        throw new Error('no channels in this stand-in');
      },
    },
  };

  async function handle(command: string, args: Record<string, unknown>): Promise<unknown> {
    switch (command) {
      case 'token_get':
        return standIn.storedToken;
      case 'token_set':
        standIn.storedToken = String(args.token);
        return null;
      case 'token_clear':
        standIn.storedToken = null;
        return null;
      case 'window_toggle':
        return null;
      case 'f3_trigger':
        return standIn.shortcutTrigger;
      case 'plugin:opener|open_url':
        standIn.openedUrls.push(String(args.url));
        return null;
      case 'plugin:http|fetch': {
        const rid = nextRid++;
        requests.set(rid, args.clientConfig as ClientConfig);
        return rid;
      }
      case 'plugin:http|fetch_send': {
        const config = requests.get(args.rid as number);
        if (!config) throw new Error('unknown request');
        if (!config.url.startsWith(serviceSite)) throw new Error(`url not allowed on the configured scope: ${config.url}`);
        const response = await fetch(standIn.serviceOrigin + config.url.slice(serviceSite.length), {
          method: config.method,
          headers: config.headers,
          body: config.data === null ? null : Buffer.from(config.data, 'base64'),
        });
        const rid = nextRid++;
        if (response.body) bodies.set(rid, response.body.getReader());
        return {
          status: response.status,
          statusText: response.statusText,
          url: config.url,
          headers: [...response.headers],
          rid,
        };
      }
      case 'plugin:http|fetch_read_body': {
        const reader = bodies.get(args.rid as number);
        if (!reader) return { data: '', done: true };
        const { value, done } = await reader.read();
        if (done) bodies.delete(args.rid as number);
        return { data: value ? Buffer.from(value).toString('base64') : '', done };
      }
      case 'plugin:http|fetch_cancel_body': {
        await bodies.get(args.rid as number)?.cancel();
        bodies.delete(args.rid as number);
        return null;
      }
      default:
        throw new Error(`plugin ${command} not found`);
    }
  }

  return standIn;
}

// Puts the stand-in where the host puts its bridge. Modules decide the mode when they load, so
// import them after this (vi.resetModules + dynamic import).
export function installHostStandIn(serviceSite: string): HostStandIn {
  const standIn = createHostStandIn(serviceSite);
  window.__veltoHost = standIn.bridge;
  return standIn;
}
