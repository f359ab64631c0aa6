// A 100 MB release signed by the real minisign with the test key, for the update benchmarks.
#pragma once

#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace bench_release {

inline constexpr std::size_t release_bytes = 100'000'000;

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::string base64(const std::string& text) {
  g_autofree char* encoded =
      g_base64_encode(reinterpret_cast<const guchar*>(text.data()), text.size());
  return encoded;
}

struct Release {
  std::filesystem::path directory;
  std::filesystem::path file;
  std::string signature_base64;
  std::string public_key_base64;
};

// An ELF header of this machine's programs (from /bin/true) followed by filler.
inline Release make_release(const std::string& version) {
  g_autofree char* made = g_dir_make_tmp("velto-bench-XXXXXX", nullptr);
  Release release{made, std::filesystem::path(made) / "release.AppImage", {}, {}};
  // Written in pieces: the benchmarks measure memory, and a whole copy would be their peak.
  std::ofstream out(release.file, std::ios::binary);
  std::string piece = read_file("/bin/true");
  std::size_t written = 0;
  for (std::size_t round = 0; written < release_bytes; ++round) {
    piece.resize(std::min<std::size_t>(1u << 20, release_bytes - written), 'r');
    if (round > 0) piece[0] = static_cast<char>(round);
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    written += piece.size();
  }
  out.close();
  auto command = "minisign -S -s '" VELTO_TEST_SECRET_KEY "' -m '" + release.file.string() +
                 "' -t 'timestamp:1\tversion:" + version + "' >/dev/null";
  if (std::system(command.c_str()) != 0) std::abort();
  release.signature_base64 = base64(read_file(release.file.string() + ".minisig"));
  release.public_key_base64 = base64(read_file(VELTO_TEST_PUBLIC_KEY));
  return release;
}

}  // namespace bench_release
