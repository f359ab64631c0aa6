import { afterAll, beforeAll, beforeEach } from 'vitest';
import { installHostStandIn } from './hostStandIn';
import type { HostStandIn } from './hostStandIn';
import { startServiceServer } from './serviceServer';
import type { ServiceServer } from './serviceServer';

// The set-up of a suite that runs the page's real service code against a local service: a
// service server on 127.0.0.1 and the host stand-in in front of it. The page decides its mode
// as its modules load, so `load` imports the modules under test once the stand-in is in place.
// Each test starts with nothing received, no call recorded and no command failing.

export interface ServiceSuite {
  readonly server: ServiceServer;
  readonly host: HostStandIn;
}

export function serviceSuite(load: () => Promise<void>): ServiceSuite {
  let started: ServiceSuite | undefined;
  const running = (): ServiceSuite => {
    if (!started) throw new Error('the service suite has not started');
    return started;
  };

  beforeAll(async () => {
    const server = await startServiceServer();
    const host = installHostStandIn('https://velto.gg');
    host.serviceOrigin = server.origin;
    started = { server, host };
    await load();
  });
  afterAll(async () => {
    delete window.__veltoHost;
    await started?.server.close();
  });
  beforeEach(() => {
    const { server, host } = running();
    server.received.length = 0;
    host.serviceOrigin = server.origin;
    host.calls.length = 0;
    host.openedUrls.length = 0;
    host.failing.clear();
  });

  return {
    get server() {
      return running().server;
    },
    get host() {
      return running().host;
    },
  };
}
