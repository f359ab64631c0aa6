import { isHostMode } from './bridge';
import { createHostService } from './hostService';
import { createPreviewService } from './previewService';
import type { VeltoService } from './service';

/** The page's one service, decided once when the page loads. */
export const service: VeltoService = isHostMode() ? createHostService() : createPreviewService();
