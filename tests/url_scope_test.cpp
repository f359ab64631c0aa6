#include "shell/url_scope.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using shell::parse_url;
using shell::url_in_scope;

// The slash before each star counts: /api/desktop/me is inside, /api/desktop is not. The second
// pattern spells out port 3000, so localhost with port 3001 or with no port stays outside.
constexpr std::array<std::string_view, 2> http_allow = {"https://velto.gg/api/desktop/*",
                                                        "http://localhost:3000/api/desktop/*"};
// The deny list is empty, so the allow patterns alone decide these cases.
const shell::UrlScope http_scope{"http", http_allow, {}};

struct ScopeCase {
  std::string_view address;
  bool allowed;
};

class HttpScope : public testing::TestWithParam<ScopeCase> {};

TEST_P(HttpScope, MatchesParsedAddressesOnly) {
  EXPECT_EQ(url_in_scope(http_scope, GetParam().address), GetParam().allowed) << GetParam().address;
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, HttpScope,
    testing::Values(ScopeCase{"https://velto.gg/api/desktop/servers", true},
                    ScopeCase{"https://velto.gg/api/desktop/me?x=1", true},
                    ScopeCase{"HTTPS://VELTO.GG/api/desktop/me", true},
                    ScopeCase{"https://velto.gg:443/api/desktop/me", true},
                    ScopeCase{"http://localhost:3000/api/desktop/token", true},
                    ScopeCase{"https://velto.gg/api/desktop/a/./b", true},
                    ScopeCase{"https://velto.gg/api/%64esktop/me", true},  // %64 is "d"
                    // Hostile or merely outside.
                    ScopeCase{"https://velto.gg/login", false},
                    ScopeCase{"https://velto.gg/api/desktop", false},
                    ScopeCase{"https://velto.gg/api/desktop/../login", false},
                    ScopeCase{"https://velto.gg/api/desktop/%2e%2e/login", false},
                    ScopeCase{"https://velto.gg/api/desktop/..%2flogin", false},
                    ScopeCase{"https://velto.gg/api/desktop/%5c..%5clogin", false},
                    ScopeCase{"https://velto.gg.evil.example/api/desktop/x", false},
                    ScopeCase{"https://velto.gg@evil.example/api/desktop/x", false},
                    ScopeCase{"https://user:pw@velto.gg/api/desktop/x", false},
                    ScopeCase{"https://evil.example/https://velto.gg/api/desktop/x", false},
                    ScopeCase{"https://evil.example/?https://velto.gg/api/desktop/x", false},
                    ScopeCase{"http://velto.gg/api/desktop/x", false},
                    ScopeCase{"https://velto.gg:8443/api/desktop/x", false},
                    ScopeCase{"http://localhost:3001/api/desktop/x", false},
                    ScopeCase{"http://localhost/api/desktop/x", false},
                    ScopeCase{"http://127.0.0.1:3000/api/desktop/x", false},
                    ScopeCase{"https://velto.gg\\@evil.example/api/desktop/x", false},
                    ScopeCase{"https://velto.gg/api/desktop/x\r\nHost: evil", false},
                    ScopeCase{"https://velto.gg/api/desktop/\xc3\xa9", false},
                    ScopeCase{"https://velto.gg:99999/api/desktop/x", false},
                    ScopeCase{"https://velto.gg:/api/desktop/x", true},
                    ScopeCase{"ftp://velto.gg/api/desktop/x", false},
                    ScopeCase{"//velto.gg/api/desktop/x", false},
                    ScopeCase{"/api/desktop/x", false}, ScopeCase{"", false},
                    ScopeCase{"https://velto.gg/api/desktop/%zz", false},
                    ScopeCase{"https://velto.gg/api/desktop/%0", false}));

TEST(UrlScope, DenyPatternsWinOverAllowPatterns) {
  constexpr std::array<std::string_view, 1> allow = {"https://velto.gg/*"};
  constexpr std::array<std::string_view, 1> deny = {"https://velto.gg/admin/*"};
  shell::UrlScope scope{"opener", allow, deny};
  EXPECT_TRUE(url_in_scope(scope, "https://velto.gg/login?next=%2Fdashboard"));
  EXPECT_FALSE(url_in_scope(scope, "https://velto.gg/admin/users"));
  // As written, this path begins with /x/ and would match only the allow pattern. Resolved, it is
  // /admin/users, so the deny pattern has to be tried after the dots are removed.
  EXPECT_FALSE(url_in_scope(scope, "https://velto.gg/x/../admin/users"));
}

TEST(UrlScope, PatternWithoutStarMatchesOnlyThatAddress) {
  constexpr std::array<std::string_view, 1> allow = {"https://velto.gg/exact"};
  shell::UrlScope scope{"exact", allow, {}};
  EXPECT_TRUE(url_in_scope(scope, "https://velto.gg/exact"));
  EXPECT_FALSE(url_in_scope(scope, "https://velto.gg/exact/more"));
  // The query takes part in the match, so even a bare ?q makes this a different address.
  EXPECT_FALSE(url_in_scope(scope, "https://velto.gg/exact?q"));
}

TEST(UrlScope, EachRefusalNamesThePartAtFault) {
  struct Case {
    std::string_view address, reason;
  };
  for (auto [address, reason] : std::initializer_list<Case>{
           {"ftp://velto.gg/", "not an absolute http or https address"},
           {"velto.gg/api", "not an absolute http or https address"},
           {"https://velto.gg/a b",
            "the address holds a space, a control, non-ASCII or backslash character"},
           {"https://velto.gg\\@evil.example/",
            "the address holds a space, a control, non-ASCII or backslash character"},
           {"https://user@velto.gg/", "the address names a user before its host"},
           {"https://velto.gg:0/", "the port is not 1 to 65535"},
           {"https://velto.gg:65536/", "the port is not 1 to 65535"},
           {"https://velto..gg/", "the host is not a name of letters, digits, '-' and '.'"},
           {"https://velto_gg/", "the host is not a name of letters, digits, '-' and '.'"},
           {"https://velto.gg/?q=%zz", "the query holds a malformed escape"},
           {"https://velto.gg/a%2fb",
            "the path holds a malformed escape or an escaped '/', '\\' or NUL"},
       }) {
    auto url = parse_url(address);
    ASSERT_FALSE(url) << address;
    EXPECT_EQ(url.error(), reason) << address;
  }
}

TEST(UrlScope, NormalisedFormIsWhatIsChecked) {
  struct Case {
    std::string_view address, normalised;
  };
  // In the first row 443 is dropped as the https default, a/../ cancels out, and %41 becomes A,
  // while %2f stays escaped with upper-case digits because a decoded slash could change the
  // meaning. The other rows cover an empty path becoming /, a final .. keeping its slash, and ..
  // stopping at the root with the fragment dropped.
  for (auto [address, normalised] : std::initializer_list<Case>{
           {"HTTPS://Velto.GG:443/api/desktop/./a/../me?x=%41%2f",
            "https://velto.gg/api/desktop/me?x=A%2F"},
           {"http://localhost:3000", "http://localhost:3000/"},
           {"https://velto.gg/a/b/..", "https://velto.gg/a/"},
           {"https://velto.gg/../../x#frag", "https://velto.gg/x"},
       }) {
    auto url = parse_url(address);
    // Must come before the dereference below; a failure here ends the whole test, leaving later
    // rows unchecked.
    ASSERT_TRUE(url) << address;
    EXPECT_EQ(url->to_string(), normalised);
  }
}

}  // namespace
