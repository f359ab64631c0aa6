/*
 * Turns percent escapes back into raw bytes in a single pass, so decoded output is not decoded
 * again: "%252F" gives "%2F".
 */
#include "shell/percent_encoding.h"

namespace shell {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<char> escaped_byte(std::string_view text, std::size_t at) {
  // The bounds test comes first so that the subtraction cannot wrap; a trailing "%2" is too short
  // to count.
  if (at >= text.size() || text[at] != '%' || text.size() - at < 3) return std::nullopt;
  int high = hex_value(text[at + 1]);
  int low = hex_value(text[at + 2]);
  if (high < 0 || low < 0) return std::nullopt;
  return static_cast<char>(high * 16 + low);
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (auto byte = escaped_byte(text, i)) {
      out += *byte;
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace shell
