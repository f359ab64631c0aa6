/*
 * Turns version text into a SemVer, orders two of them and writes them back as text. Parsing works
 * from the right: build metadata is cut off at the first plus, then the pre-release at the first
 * dash, and what remains must be three numbers. Identifiers stay text in the parsed value, so
 * whether one counts as a number is decided only when two versions are compared. Parsing failures
 * come back as text.
 */
#include "updater/semver.h"

#include <algorithm>
#include <charconv>

namespace updater {
namespace {

bool is_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::expected<std::uint64_t, std::string> parse_number(std::string_view text,
                                                       std::string_view what) {
  if (!is_digits(text)) return std::unexpected("invalid " + std::string(what) + " number");
  if (text.size() > 1 && text.front() == '0')
    return std::unexpected("leading zero in the " + std::string(what) + " number");
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Only digits get here, so a failure means overflow: 18446744073709551616 is one more than the
  // type can hold.
  if (error != std::errc{} || end != text.data() + text.size())
    return std::unexpected(std::string(what) + " number out of range");
  return value;
}

std::expected<std::vector<std::string>, std::string> parse_identifiers(std::string_view text,
                                                                       bool numeric_rule,
                                                                       std::string_view what) {
  std::vector<std::string> identifiers;
  std::size_t start = 0;
  while (true) {
    auto dot = text.find('.', start);
    auto part = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    // A part is empty for empty text, for "a..b" and after a trailing dot, where `start` equals
    // the length; all are refused.
    if (part.empty() || !std::ranges::all_of(part, is_identifier_char))
      return std::unexpected("empty or invalid " + std::string(what) + " identifier");
    // Pre-releases refuse "01", while build metadata, parsed with numeric_rule false, keeps it.
    if (numeric_rule && is_digits(part) && part.size() > 1 && part.front() == '0')
      return std::unexpected("leading zero in a numeric " + std::string(what) + " identifier");
    identifiers.emplace_back(part);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return identifiers;
}

// Numeric identifiers compare as numbers and rank below alphanumeric ones; a shorter list with
// the same start ranks lower.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool a_numeric = is_digits(a[i]);
    bool b_numeric = is_digits(b[i]);
    std::strong_ordering order = std::strong_ordering::equal;
    if (a_numeric && b_numeric) {
      // No leading zeros in pre-release numbers; build numbers may have them, so compare the
      // digits without them, longer first.
      auto trim = [](const std::string& s) {
        auto first = s.find_first_not_of('0');
        return first == std::string::npos ? std::string_view() : std::string_view(s).substr(first);
      };
      auto x = trim(a[i]);
      auto y = trim(b[i]);
      // Comparing lengths first ranks 9 below 10 and works for numbers too long for an integer
      // type; with equal lengths, text order is number order.
      order = x.size() <=> y.size();
      if (order == 0) order = x <=> y;
    } else if (a_numeric != b_numeric) {
      order = a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      // Byte order: capitals sort before small letters, so "RC" ranks below "beta".
      order = a[i] <=> b[i];
    }
    if (order != 0) return order;
  }
  return a.size() <=> b.size();
}

}  // namespace

std::string_view strip_leading_v(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return text;
}

// A leading v is refused as an invalid major number, so callers run strip_leading_v first.
std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  SemVer version;
  // The plus must be handled before the dash, because build metadata may contain dashes:
  // "1.0.0+a-b" has no pre-release.
  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = parse_identifiers(text.substr(plus + 1), false, "build metadata");
    if (!build) return std::unexpected(build.error());
    version.build = std::move(*build);
    text = text.substr(0, plus);
  }
  auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto pre = parse_identifiers(text.substr(dash + 1), true, "pre-release");
    if (!pre) return std::unexpected(pre.error());
    version.pre_release = std::move(*pre);
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  const char* names[] = {"major", "minor", "patch"};
  for (int i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos))
      return std::unexpected(std::string("expected major.minor.patch"));
    auto number = parse_number(text.substr(0, dot), names[i]);
    if (!number) return std::unexpected(number.error());
    *parts[i] = *number;
    text = i < 2 ? text.substr(dot + 1) : std::string_view();
  }
  return version;
}

std::strong_ordering compare_versions(const SemVer& a, const SemVer& b) {
  if (auto order = a.major <=> b.major; order != 0) return order;
  if (auto order = a.minor <=> b.minor; order != 0) return order;
  if (auto order = a.patch <=> b.patch; order != 0) return order;
  // A release ranks above its pre-releases.
  if (a.pre_release.empty() != b.pre_release.empty())
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto order = compare_identifiers(a.pre_release, b.pre_release); order != 0) return order;
  // Zeros in front of a number do not count here, so 1.0.0+01 and 1.0.0+1 order as equal although
  // SemVer's == tells them apart.
  return compare_identifiers(a.build, b.build);
}

std::string to_string(const SemVer& version) {
  auto text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
              std::to_string(version.patch);
  // An empty list adds nothing; {"rc", "1"} becomes "-rc.1", the separator standing only before
  // the first identifier.
  auto append = [&text](char separator, const std::vector<std::string>& identifiers) {
    for (std::size_t i = 0; i < identifiers.size(); ++i)
      text += (i == 0 ? separator : '.') + identifiers[i];
  };
  append('-', version.pre_release);
  append('+', version.build);
  return text;
}

}  // namespace updater
