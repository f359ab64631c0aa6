// Small file and text helpers shared by the host tests.
#pragma once

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace test_files {

// A file that cannot be opened reads as an empty string.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const std::filesystem::path& path, std::string_view content) {
  // Replaces old content; the temporary stream closes at the end of the statement, so a following
  // read sees everything.
  std::ofstream(path, std::ios::binary) << content;
}

inline std::string base64(std::string_view text) {
  g_autofree char* encoded =
      g_base64_encode(reinterpret_cast<const guchar*>(text.data()), text.size());
  // The returned string copies the text before g_autofree releases it.
  return encoded;
}

}  // namespace test_files
