// Reading JSON that comes from outside the host (page messages, release manifests) with a
// bound on its nesting, so that no later walk over the tree can run out of stack.
#pragma once

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace shell {

inline constexpr std::size_t max_json_depth = 64;

struct JsonReadError {
  bool too_deep = false;  // otherwise the text is not JSON
  std::string text;
};

// The value of `text`, or why it is refused: not JSON, or arrays and objects nested deeper than
// `max_depth`. The parser and the tree building keep their own stack; neither recurses.
std::expected<nlohmann::json, JsonReadError> read_json(std::string_view text,
                                                       std::size_t max_depth = max_json_depth);

}  // namespace shell
