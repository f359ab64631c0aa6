/*
 * Turns the text left after the bridge key into a BridgeCall, or into the refusal text the page
 * gets as its answer. The size is checked before parsing, and the first failed check ends
 * decoding.
 */
#include "shell/bridge_message.h"

#include "shell/json_reader.h"

namespace shell {

std::string oversized_message_error() {
  // The shift turns bytes into whole MiB: 32u << 20 prints as 32.
  return "invalid call: the message exceeds " + std::to_string(max_bridge_message_bytes >> 20) +
         " MiB";
}

std::expected<BridgeCall, std::string> decode_bridge_message(std::string_view message) {
  if (message.size() > max_bridge_message_bytes) return std::unexpected(oversized_message_error());
  auto read = read_json(message);
  if (!read)
    return std::unexpected(read.error().too_deep
                               ? "invalid call: the message is " + read.error().text
                               : "invalid call: the message is not JSON");
  auto& root = *read;
  if (!root.is_object()) return std::unexpected("invalid call: the message is not an object");
  auto command = root.find("cmd");
  if (command == root.end() || !command->is_string())
    return std::unexpected("invalid call: \"cmd\" must be a string");
  auto& name = command->get_ref<const std::string&>();
  if (name.empty() || name.size() > max_command_name_bytes)
    return std::unexpected("invalid call: the command name is empty or too long");
  // `name` refers into `root`, so the call takes its own copy.
  BridgeCall call{name, nlohmann::json::object()};
  auto args = root.find("args");
  // Missing or null args keep the empty object set above, so a returned call has an object here.
  if (args != root.end() && !args->is_null()) {
    if (!args->is_object()) return std::unexpected("invalid call: \"args\" must be an object");
    call.args = std::move(*args);
  }
  return call;
}

}  // namespace shell
