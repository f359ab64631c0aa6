// Scope matching on arbitrary addresses: never crashes, and whatever it admits re-parses to the
// same normalised address (so the checked address is the one a service uses).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/url_scope.h"

namespace {
constexpr std::string_view allow[] = {"https://velto.gg/api/desktop/*",
                                      "http://localhost:3000/api/desktop/*"};
const shell::UrlScope scope{"http", allow, {}};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view address(reinterpret_cast<const char*>(data), size);
  if (auto url = shell::parse_url(address)) {
    auto normalised = url->to_string();
    auto again = shell::parse_url(normalised);
    if (!again || again->to_string() != normalised) __builtin_trap();
    bool admitted = shell::url_in_scope(scope, address);
    if (admitted != shell::url_in_scope(scope, normalised)) __builtin_trap();
    if (admitted && !normalised.starts_with("https://velto.gg/api/desktop/") &&
        !normalised.starts_with("http://localhost:3000/api/desktop/"))
      __builtin_trap();
  }
  return 0;
}
