// Semantic versions (major.minor.patch[-pre][+build]) and their precedence, build metadata
// breaking the last tie so that 0.2.3+2 counts as newer than 0.2.3.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;

  bool operator==(const SemVer&) const = default;
};

// "v0.3.0" and "vv0.3.0" read as 0.3.0.
std::string_view strip_leading_v(std::string_view text);

std::expected<SemVer, std::string> parse_semver(std::string_view text);

// Full ordering: the release order, then build metadata compared like pre-release identifiers.
std::strong_ordering compare_versions(const SemVer& a, const SemVer& b);

std::string to_string(const SemVer& version);

}  // namespace updater
