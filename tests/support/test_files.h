// Small file and text helpers shared by the host tests.
#pragma once

#include <glib.h>
#include <stdlib.h>

#include <cstdlib>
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

// Gives the test process temporary and cache folders of its own, removed when it ends: TMPDIR and
// XDG_CACHE_HOME point below /tmp/<name>-XXXXXX. Called from a namespace-scope initializer, so
// that they are set before GLib first reads them; answers true.
inline bool use_own_temporary_folders(std::string_view name) {
  static std::string folder;
  folder = "/tmp/" + std::string(name) + "-XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) std::abort();
  ::setenv("TMPDIR", folder.c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (folder + "/cache").c_str(), 1);
  std::atexit([] { std::filesystem::remove_all(folder); });
  return true;
}

}  // namespace test_files
