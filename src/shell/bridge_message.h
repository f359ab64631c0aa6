// Decoding of one page call as it arrives from the web view: {"cmd": text, "args": object}.
#pragma once

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace shell {

inline constexpr std::size_t max_bridge_message_bytes = 32u << 20;
inline constexpr std::size_t max_command_name_bytes = 256;

struct BridgeCall {
  std::string command;
  nlohmann::json args;  // always an object
};

// The refusal of a message over max_bridge_message_bytes.
std::string oversized_message_error();

// The call, or the refusal to answer the page with.
std::expected<BridgeCall, std::string> decode_bridge_message(std::string_view message);

}  // namespace shell
