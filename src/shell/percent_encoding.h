// Percent escapes ("%2F") of addresses, read one way everywhere.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// The byte the escape at text[at] stands for: a "%" and two hex digits of either case. Nullopt
// when no valid escape begins there.
std::optional<char> escaped_byte(std::string_view text, std::size_t at);

// Decodes every valid escape; a "%" that begins none stays as written.
std::string percent_decode(std::string_view text);

}  // namespace shell
