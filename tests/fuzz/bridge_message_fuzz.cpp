// Bridge message decoding on arbitrary bytes: never crashes, and a decoded call always has a
// non-empty command and an object of arguments.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/bridge_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto decoded =
      shell::decode_bridge_message(std::string_view(reinterpret_cast<const char*>(data), size));
  if (auto* call = std::get_if<shell::BridgeCall>(&decoded)) {
    if (call->command.empty() || !call->args.is_object()) __builtin_trap();
  } else if (std::get<shell::BridgeDecodeError>(decoded).text.empty()) {
    __builtin_trap();
  }
  return 0;
}
