// Semantic versions on arbitrary text: never crash, and the order is a total order on what
// parses (reflexive, antisymmetric) that ignores leading "v" characters.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "updater/semver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto split = text.find('\n');
  auto first = text.substr(0, split);
  auto second = split == std::string_view::npos ? first : text.substr(split + 1);
  auto a = updater::parse_semver(updater::strip_leading_v(first));
  auto b = updater::parse_semver(updater::strip_leading_v(second));
  if (a && updater::compare_versions(*a, *a) != 0) __builtin_trap();
  if (a && b) {
    auto ab = updater::compare_versions(*a, *b);
    auto ba = updater::compare_versions(*b, *a);
    if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0)) __builtin_trap();
  }
  if (a) {
    auto written = updater::parse_semver(updater::to_string(*a));
    if (!written || !(*written == *a)) __builtin_trap();
  }
  if (a) {
    auto prefixed = updater::parse_semver(updater::strip_leading_v("vv" + std::string(first)));
    if (!prefixed || updater::compare_versions(*prefixed, *a) != 0) __builtin_trap();
  }
  return 0;
}
