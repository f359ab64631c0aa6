import { isHostMode } from './bridge';
import { createHostService } from './hostService';
import type { VeltoService } from './service';

/**
 * A service whose implementation arrives later: each call waits for it, then goes through.
 * The preview's sample data and pretend host load this way, so that the program itself never
 * carries them in its application module.
 */
function deferredService(load: () => Promise<VeltoService>): VeltoService {
  const loaded = load();
  return new Proxy({} as VeltoService, {
    get:
      (_target, name: keyof VeltoService) =>
      (...args: unknown[]) =>
        loaded.then((service) => (service[name] as (...a: unknown[]) => unknown)(...args)),
  });
}

/** The page's one service, decided once when the page loads. */
export const service: VeltoService = isHostMode()
  ? createHostService()
  : deferredService(() => import('../preview/previewService').then((module) => module.createPreviewService()));
