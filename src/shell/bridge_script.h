// The page side of the bridge, injected at document start into the top-level document of the
// asset origin. It defines window.__veltoHost (see docs/bridge.md) and the drag-region marker.
#pragma once

namespace shell {

inline constexpr char bridge_script[] = R"js((() => {
  'use strict';
  if (window !== window.top || location.protocol !== 'velto:' || location.host !== 'localhost') return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velto;
  if (!handler || window.__veltoHost) return;
  const post = handler.postMessage.bind(handler);
  const channels = new Map();
  let nextChannel = 1;
  const host = Object.freeze({
    invoke(command, args) {
      try {
        return post(JSON.stringify({ cmd: String(command), args: args === undefined ? {} : args }));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    channel(onMessage) {
      const id = nextChannel++;
      channels.set(id, { onMessage, next: 0, pending: new Map() });
      return { __channel__: id };
    },
    // Messages carry their index; a message that overtook an earlier one waits for it.
    __deliver(id, index, message) {
      const channel = channels.get(id);
      if (!channel) return;
      channel.pending.set(index, message);
      while (channel.pending.has(channel.next)) {
        const next = channel.pending.get(channel.next);
        channel.pending.delete(channel.next);
        channel.next += 1;
        try { channel.onMessage(next); } catch (error) { console.error(error); }
      }
    },
  });
  Object.defineProperty(window, '__veltoHost', { value: host, writable: false, configurable: false });
  window.addEventListener('mousedown', (event) => {
    const target = event.target;
    if (event.button !== 0 || !(target instanceof Element) || !target.hasAttribute('data-velto-drag-region')) return;
    const operation = event.detail === 2 ? 'internal_toggle_maximize' : 'start_dragging';
    host.invoke('plugin:window|' + operation).catch(() => {});
  }, true);
})();)js";

}  // namespace shell
