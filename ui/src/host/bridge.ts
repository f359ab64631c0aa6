import type { CommandName } from './commands';

// The page side of the host bridge. Whether the page runs inside the Velto host or in an ordinary
// browser (preview) is decided once when the module loads; only the choice of the page's
// service (activeService.ts) asks.

export interface HostChannel {
  __channel__: number;
}

export interface VeltoHostBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  channel(onMessage: (message: unknown) => void): HostChannel;
}

declare global {
  interface Window {
    __veltoHost?: VeltoHostBridge;
  }
}

const bridge: VeltoHostBridge | undefined =
  typeof window === 'undefined' ? undefined : window.__veltoHost;

export function isHostMode(): boolean {
  return bridge !== undefined;
}

function requireBridge(): VeltoHostBridge {
  if (!bridge) throw new Error('not running in the Velto host');
  return bridge;
}

// Calls a host command (`token_get`) or a shell service operation (`plugin:window|minimize`).
// Rejects with the host's error text.
export async function invoke<T = unknown>(
  command: CommandName,
  args?: Record<string, unknown>,
): Promise<T> {
  return (await requireBridge().invoke(command, args)) as T;
}

// Opens an ordered event channel from the host; pass the result as a call argument.
export function channel(onMessage: (message: unknown) => void): HostChannel {
  return requireBridge().channel(onMessage);
}
