// Semantic-version reading and precedence as the update check compares releases.
#include <gtest/gtest.h>

#include "updater/semver.h"

namespace {

using updater::compare_versions;
using updater::parse_semver;

// A row holds two version texts, the first of which must rank strictly below the second.
struct Ordered {
  const char* lower;
  const char* higher;
};

TEST(UpdaterSemver, PrecedenceTable) {
  const Ordered cases[] = {
      {"0.2.3", "0.2.4"},
      {"0.2.3", "0.3.0"},
      {"0.9.9", "1.0.0"},
      {"0.2.9", "0.2.10"},  // numbers, not text
      {"1.0.0-alpha", "1.0.0"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},       // a shorter list with the same start ranks lower
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},  // numeric below alphanumeric
      {"1.0.0-alpha.beta", "1.0.0-beta"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-beta.11", "1.0.0-rc.1"},
      {"1.0.0-rc.1", "1.0.0"},
      {"0.2.3", "0.2.3+2"},  // build metadata breaks the tie
      {"0.2.3+2", "0.2.3+10"},
      {"0.2.3+build", "0.2.3+build.1"},
      {"0.2.3-rc.1+99", "0.2.3"},
  };
  // Both directions are checked, so a comparison that returns the same sign whichever way it is
  // asked fails here.
  for (auto [lower, higher] : cases) {
    auto a = parse_semver(lower);
    auto b = parse_semver(higher);
    // Stops at the first unreadable text, because dereferencing an empty result below would be
    // undefined.
    ASSERT_TRUE(a && b) << lower << " / " << higher;
    EXPECT_TRUE(compare_versions(*a, *b) < 0) << lower << " < " << higher;
    EXPECT_TRUE(compare_versions(*b, *a) > 0) << higher << " > " << lower;
  }
}

TEST(UpdaterSemver, EqualVersionsCompareEqual) {
  // Besides equality, these texts must survive a round trip: parsing "1.2.3-a.b+c.d" and printing
  // it has to give back the same dots, hyphen and plus sign.
  for (const char* text : {"0.2.3", "1.0.0-rc.1", "0.2.3+2", "1.2.3-a.b+c.d"}) {
    auto a = parse_semver(text);
    ASSERT_TRUE(a) << text;
    EXPECT_TRUE(compare_versions(*a, *a) == 0) << text;
    EXPECT_EQ(updater::to_string(*a), text);
  }
}

TEST(UpdaterSemver, ReadsParts) {
  auto version = parse_semver("12.0.345-rc.1+linux.7");
  ASSERT_TRUE(version);
  EXPECT_EQ(version->major, 12u);
  EXPECT_EQ(version->minor, 0u);
  EXPECT_EQ(version->patch, 345u);
  EXPECT_EQ(version->pre_release, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(version->build, (std::vector<std::string>{"linux", "7"}));
}

TEST(UpdaterSemver, RejectsMalformedVersions) {
  // Numeric parts refuse leading zeros, in the core ("01.2.3") and in the pre-release
  // ("0.2.3-01"). The last text has twenty nines, more than 64 bits can hold, so it must be
  // rejected rather than wrap round.
  for (const char* text :
       {"", "0.2", "0.2.3.4", "v0.2.3", "0.2.x", "01.2.3", "0.2.3-", "0.2.3-01", "0.2.3+",
        "0.2.3-a..b", "0.2.3 ", "-1.2.3", "0.2.3-ä", "99999999999999999999.0.0"})
    EXPECT_FALSE(parse_semver(text)) << '"' << text << '"';
}

TEST(UpdaterSemver, LeadingVCharactersAreRemoved) {
  // The whole run of leading v characters goes, so "vv0.3.0" loses two.
  EXPECT_EQ(updater::strip_leading_v("v0.3.0"), "0.3.0");
  EXPECT_EQ(updater::strip_leading_v("vv0.3.0"), "0.3.0");
  EXPECT_EQ(updater::strip_leading_v("0.3.0"), "0.3.0");
}

}  // namespace
