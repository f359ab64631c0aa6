/*
 * Pure byte checks for header names and values, with no shared state: an empty name is refused,
 * whereas an empty value passes.
 */
#include "shell/http_headers.h"

namespace shell {

bool is_header_name(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text)
    if (c <= 0x20 || c >= 0x7f ||
        std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) !=
            std::string_view::npos)
      return false;
  return true;
}

bool is_header_value(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace shell
