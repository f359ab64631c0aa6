/*
 * Decides whether an address falls within a scope by comparing parsed, normalised forms rather
 * than raw text. parse_url() checks characters, splits off scheme, host and port, then normalises
 * the query and path; patterns go through the same parser, so both sides of a comparison have one
 * spelling. url_in_scope() parses the address once and tests it against the allow and deny
 * patterns.
 */
#include "shell/url_scope.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "shell/percent_encoding.h"

namespace shell {
namespace {

// ASCII ranges spelled out, so the answers do not change with the locale.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_unreserved(char c) {
  return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
// Decodes escapes of unreserved characters and upper-cases the rest, so that equal paths are
// equal texts. Escaped separators are refused: a server may decode them after our check.
std::optional<std::string> normalise_escapes(std::string_view text, bool is_path) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    auto escaped = escaped_byte(text, i);
    if (!escaped) return std::nullopt;
    char decoded = *escaped;
    // A query keeps such bytes as escapes: %2f there becomes %2F, while in a path it refuses the
    // address.
    if (is_path && (decoded == '/' || decoded == '\\' || decoded == '\0')) return std::nullopt;
    if (is_unreserved(decoded)) {
      out += decoded;
    } else {
      static constexpr char digits[] = "0123456789ABCDEF";
      // A plain char may be signed: byte 0xC3 would then be negative and index before the table.
      // Unsigned, it gives C and 3.
      auto byte = static_cast<unsigned char>(decoded);
      out += '%';
      out += digits[byte >> 4];
      out += digits[byte & 0xf];
    }
    // With the loop's own step this passes the whole escape, so output is never decoded again:
    // %252e stays %252e.
    i += 2;
  }
  return out;
}

// RFC 3986, 5.2.4, over whole segments.
std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 1;  // path begins with "/"
  bool trailing_slash = false;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    auto segment = path.substr(start, end - start);
    bool last = end == path.size();
    if (segment == "..") {
      // At the root there is nothing to drop, so /../a becomes /a.
      if (!segments.empty()) segments.pop_back();
      trailing_slash = true;
    } else if (segment == ".") {
      trailing_slash = true;
    } else {
      // An empty segment is kept, which preserves a final slash: /a/ yields a and an empty one,
      // joined as /a/ again.
      segments.push_back(segment);
      trailing_slash = false;
    }
    if (last) break;
    start = end + 1;
  }
  std::string out;
  for (auto segment : segments) {
    out += '/';
    out += segment;
  }
  if (trailing_slash || out.empty()) out += '/';
  return out;
}

}  // namespace

std::string ParsedUrl::to_string() const {
  std::string out = scheme + "://" + host;
  int default_port = scheme == "https" ? 443 : 80;
  if (port != default_port) out += ":" + std::to_string(port);
  out += path;
  if (query) out += "?" + *query;
  return out;
}

std::expected<ParsedUrl, std::string> parse_url(std::string_view address) {
  for (char c : address) {
    auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f || c == '\\')
      return std::unexpected(
          "the address holds a space, a control, non-ASCII or backslash character");
  }
  constexpr char not_http[] = "not an absolute http or https address";
  constexpr char bad_host[] = "the host is not a name of letters, digits, '-' and '.'";
  ParsedUrl url;
  auto colon = address.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::unexpected(not_http);
  for (char c : address.substr(0, colon)) url.scheme += lower(c);
  if (url.scheme != "http" && url.scheme != "https") return std::unexpected(not_http);
  address.remove_prefix(colon + 3);

  // Only this part is searched for '@' and ':', which remain allowed in the path and query.
  auto authority_end = address.find_first_of("/?#");
  auto authority = address.substr(0, authority_end);
  address.remove_prefix(authority_end == std::string_view::npos ? address.size() : authority_end);
  if (authority.find('@') != std::string_view::npos)
    return std::unexpected("the address names a user before its host");
  auto port_colon = authority.rfind(':');
  url.port = url.scheme == "https" ? 443 : 80;
  if (port_colon != std::string_view::npos) {
    auto digits = authority.substr(port_colon + 1);
    authority = authority.substr(0, port_colon);
    if (!digits.empty()) {
      int port = 0;
      auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
      // from_chars stops at the first non-digit, so 80x is caught by the end check, and a number
      // too big for int by the error.
      if (error != std::errc{} || end != digits.data() + digits.size() || port < 1 ||
          port > 65535 || !std::all_of(digits.begin(), digits.end(), is_digit))
        return std::unexpected("the port is not 1 to 65535");
      url.port = port;
    }
  }
  if (authority.empty() || authority.front() == '.' ||
      authority.find("..") != std::string_view::npos)
    return std::unexpected(bad_host);
  for (char c : authority) {
    if (!is_alpha(c) && !is_digit(c) && c != '-' && c != '.') return std::unexpected(bad_host);
    url.host += lower(c);
  }

  // The fragment goes first, so a '?' inside it does not start a query.
  address = address.substr(0, address.find('#'));
  auto query_start = address.find('?');
  auto path = address.substr(0, query_start);
  if (query_start != std::string_view::npos) {
    auto query = normalise_escapes(address.substr(query_start + 1), false);
    if (!query) return std::unexpected("the query holds a malformed escape");
    url.query = std::move(*query);
  }
  auto escaped_path = normalise_escapes(path.empty() ? "/" : path, true);
  if (!escaped_path)
    return std::unexpected("the path holds a malformed escape or an escaped '/', '\\' or NUL");
  // Escapes come before dot segments: /api/%2e%2e/login is first /api/../login, then /login.
  url.path = remove_dot_segments(*escaped_path);
  return url;
}

bool url_matches_pattern(const ParsedUrl& url, std::string_view pattern) {
  bool wildcard = pattern.ends_with('*');
  // The star goes before parsing, and host and port are still compared whole, so a star right
  // after the host widens only the path.
  if (wildcard) pattern.remove_suffix(1);
  auto base = parse_url(pattern);
  if (!base || base->query) return false;
  if (url.scheme != base->scheme || url.host != base->host || url.port != base->port) return false;
  std::string rest = url.path;
  if (url.query) rest += "?" + *url.query;
  return wildcard ? rest.starts_with(base->path) : rest == base->path;
}

bool url_in_scope(const UrlScope& scope, std::string_view address) {
  auto url = parse_url(address);
  if (!url) return false;
  auto matches = [&](std::string_view pattern) { return url_matches_pattern(*url, pattern); };
  // A deny match wins over an allow match, and an empty allow list permits nothing.
  return std::any_of(scope.allow.begin(), scope.allow.end(), matches) &&
         std::none_of(scope.deny.begin(), scope.deny.end(), matches);
}

}  // namespace shell
