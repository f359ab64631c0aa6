// The page side of the bridge, injected at document start into the top-level document of the
// asset origin. It defines the page's host object (docs/bridge.md) and the drag-region marker,
// under the names the program gives.
// Every message it posts starts with the run's bridge key, which only this script holds (in its
// closure, never on an object a page script can reach): other frames can post to the message
// handler too, but without the key the host does not answer them.
#pragma once

#include <string>
#include <string_view>

#include "shell/bridge_message.h"
#include "shell/page_names.h"

namespace shell {

inline constexpr std::string_view bridge_key_marker = "@BRIDGE_KEY@";

inline constexpr std::string_view bridge_script_template = R"js((() => {
  'use strict';
  const key = '@BRIDGE_KEY@';
  if (window !== window.top || location.protocol !== '@SCHEME@:' || location.host !== 'localhost') return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers['@BRIDGE_HANDLER@'];
  if (!handler || window['@HOST_OBJECT@']) return;
  const post = handler.postMessage.bind(handler);
  const maxBytes = @MAX_MESSAGE_BYTES@;
  // The UTF-8 length of text, counted only as far as the cap: a message over it is refused here,
  // before the engine copies it to the host (which refuses it too).
  const overCap = (text) => {
    if (text.length > maxBytes) return true;
    if (text.length * 3 <= maxBytes) return false;
    let bytes = 0;
    for (let i = 0; i < text.length && bytes <= maxBytes; i += 1) {
      const unit = text.charCodeAt(i);
      if (unit < 0x80) bytes += 1;
      else if (unit < 0x800) bytes += 2;
      else if (unit >= 0xd800 && unit < 0xdc00 && i + 1 < text.length && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
        bytes += 4;
        i += 1;
      } else bytes += 3;
    }
    return bytes > maxBytes;
  };
  const channels = new Map();
  let nextChannel = 1;
  const host = Object.freeze({
    invoke(command, args) {
      try {
        const message = JSON.stringify({ cmd: String(command), args: args === undefined ? {} : args });
        if (overCap(message)) return Promise.reject(new RangeError('@OVERSIZED_MESSAGE@'));
        return post(key + message);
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
  Object.defineProperty(window, '@HOST_OBJECT@', { value: host, writable: false, configurable: false });
  window.addEventListener('mousedown', (event) => {
    const target = event.target;
    if (event.button !== 0 || !(target instanceof Element) || !target.hasAttribute('@DRAG_REGION@')) return;
    const operation = event.detail === 2 ? 'internal_toggle_maximize' : 'start_dragging';
    host.invoke('plugin:window|' + operation).catch(() => {});
  }, true);
})();)js";

// The script with the run's key, the program's page names and the message cap in place (the key
// is hexadecimal, the names plain words and the refusal plain text: nothing to escape).
inline std::string bridge_script(std::string_view key, const PageNames& names) {
  std::string script(bridge_script_template);
  auto put = [&script](std::string_view marker, std::string_view value) {
    for (auto at = script.find(marker); at != std::string::npos;
         at = script.find(marker, at + value.size()))
      script.replace(at, marker.size(), value);
  };
  put(bridge_key_marker, key);
  put("@SCHEME@", names.scheme);
  put("@BRIDGE_HANDLER@", names.bridge_handler);
  put("@HOST_OBJECT@", names.host_object);
  put("@DRAG_REGION@", names.drag_region_attribute);
  put("@MAX_MESSAGE_BYTES@", std::to_string(max_bridge_message_bytes));
  put("@OVERSIZED_MESSAGE@", oversized_message_error());
  return script;
}

}  // namespace shell
