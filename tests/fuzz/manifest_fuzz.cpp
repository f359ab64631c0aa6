// The release manifest reader on arbitrary answers: never crashes, never recurses past the
// nesting bound, and an accepted manifest has a version that reads back the same way.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/json_reader.h"
#include "updater/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto read = shell::read_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!read) return 0;
  auto manifest = updater::parse_manifest(*read);
  if (!manifest) {
    if (manifest.error().empty()) __builtin_trap();
    return 0;
  }
  auto again = updater::parse_semver(manifest->version);
  if (!again || updater::compare_versions(*again, manifest->semver) != 0) __builtin_trap();
  if (manifest->date && !updater::normalize_rfc3339(*manifest->date)) __builtin_trap();
  return 0;
}
