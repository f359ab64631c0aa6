// Reading a call's named arguments, with the one argument error text of the shell.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace shell {

// For command "close", key "rid" and "a string" this gives: invalid args `rid` for command
// `close`: expected a string.
inline std::string argument_error(std::string_view command, std::string_view key,
                                  std::string_view expected) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: expected " + std::string(expected);
}

inline std::expected<std::string, std::string> string_argument(const nlohmann::json& args,
                                                               std::string_view command,
                                                               std::string_view key) {
  // On a value that is not an object find returns end, so absent arguments, a missing key and a
  // wrong type share one error. Numbers are not converted, and an empty string is accepted.
  auto it = args.find(key);
  if (it == args.end() || !it->is_string())
    return std::unexpected(argument_error(command, key, "a string"));
  return it->get<std::string>();
}

// Resource handles and other counters: non-negative integers below 2^32.
inline std::expected<std::uint32_t, std::string> handle_argument(const nlohmann::json& args,
                                                                 std::string_view command,
                                                                 std::string_view key) {
  auto it = args.find(key);
  // A value such as 1.0 is refused, being no integer. Unsigned values from 2^63 up turn negative
  // when read as int64 and fail the second test; 4294967295 passes and 4294967296 does not.
  if (it == args.end() || !it->is_number_integer() || it->get<std::int64_t>() < 0 ||
      it->get<std::int64_t>() > static_cast<std::int64_t>(UINT32_MAX))
    return std::unexpected(argument_error(command, key, "a resource handle (unsigned integer)"));
  return static_cast<std::uint32_t>(it->get<std::uint64_t>());
}

}  // namespace shell
