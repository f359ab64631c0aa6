// Helpers for generators that write C++ source.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tools {

// A C++ string literal holding exactly `text` (octal escapes, so no escape can run on).
inline std::string cpp_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\%03o", c);
      out += buffer;
    }
  }
  out += '"';
  return out;
}

// The body of a byte array initialiser, 24 bytes a line.
inline std::string cpp_bytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 5);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out += std::to_string(static_cast<unsigned char>(bytes[i]));
    out += (i + 1) % 24 == 0 ? ",\n" : ",";
  }
  return out;
}

}  // namespace tools
