// Address scopes: which URLs a service may reach. Addresses are parsed and normalised before
// they are compared, so that "https://site@evil.example/" or "/api/../login" cannot pass for
// an allowed address.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/config.h"

namespace shell {

struct ParsedUrl {
  std::string scheme;  // lower case
  std::string host;    // lower case
  int port = 0;        // explicit, or the scheme's default
  std::string path;    // dot segments removed, unreserved escapes decoded; never empty
  std::optional<std::string> query;

  // The normalised address; this is what a service must use after the check.
  std::string to_string() const;
};

// Accepts absolute http and https addresses only. Refuses user information, control or
// non-ASCII characters, backslashes, and escaped "/", "\" or NUL in the path; the refusal
// says which part is at fault.
std::expected<ParsedUrl, std::string> parse_url(std::string_view address);

// A pattern is a full address; a trailing "*" matches any remainder of path and query.
bool url_matches_pattern(const ParsedUrl& url, std::string_view pattern);

// Allowed when some allow pattern matches and no deny pattern does.
bool url_in_scope(const UrlScope& scope, std::string_view address);

}  // namespace shell
