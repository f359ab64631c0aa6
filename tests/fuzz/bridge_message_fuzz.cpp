// Bridge message decoding on arbitrary bytes: never crashes, and a decoded call always has a
// non-empty command and an object of arguments.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/bridge_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto decoded =
      shell::decode_bridge_message(std::string_view(reinterpret_cast<const char*>(data), size));
  if (decoded) {
    if (decoded->command.empty() || !decoded->args.is_object()) __builtin_trap();
  } else if (decoded.error().empty()) {
    __builtin_trap();
  }
  return 0;
}
