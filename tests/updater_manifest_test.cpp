// Reading the release manifest, choosing its download, filling the endpoint template and
// reading the package-kind marker.
#include <gtest/gtest.h>

#include <utility>

#include "updater/client.h"
#include "updater/endpoint.h"
#include "updater/manifest.h"
#include "updater/package_kind.h"

namespace {

using nlohmann::json;

// With no `platforms` key, the top-level `url` and `signature` form one download. The leading `v`
// of the version is dropped, so `v0.3.0` reads as `0.3.0`, and an unknown key such as `extra` is
// no error.
TEST(UpdaterManifest, ReadsTheSinglePlatformForm) {
  auto manifest = updater::parse_manifest(json{{"version", "v0.3.0"},
                                               {"notes", "Faster"},
                                               {"pub_date", "2026-12-01T10:00:00Z"},
                                               {"url", "https://x/v.AppImage"},
                                               {"signature", "c2ln"},
                                               {"extra", 1}});
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->version, "0.3.0");
  EXPECT_EQ(manifest->notes, "Faster");
  EXPECT_EQ(manifest->date, "2026-12-01T10:00:00Z");
  // `std::get_if` gives null when the variant holds the other form, so the assertion on the next
  // line has to stop the test before `single->url` is read.
  auto* single = std::get_if<updater::ReleaseDownload>(&manifest->downloads);
  ASSERT_TRUE(single);
  EXPECT_EQ(single->url, "https://x/v.AppImage");
  // `raw` keeps the manifest as received, including keys the parser has no field for.
  EXPECT_EQ(manifest->raw["extra"], 1);
}

// `name` is read only because `version` is absent here. The date is rewritten without changing its
// time zone: `t` becomes `T`, the fraction `.50` loses its trailing zero, and `+02:00` stays
// instead of being converted to UTC. An empty `platforms` object still parses; finding no download
// in it is left to the later choice.
TEST(UpdaterManifest, NameStandsForVersionAndOffsetsAreKept) {
  auto manifest = updater::parse_manifest(json{{"name", "0.2.4"},
                                               {"pub_date", "2026-12-01t10:00:00.50+02:00"},
                                               {"platforms", json::object()}});
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->version, "0.2.4");
  EXPECT_EQ(manifest->date, "2026-12-01T10:00:00.5+02:00");
  EXPECT_FALSE(manifest->notes);
}

TEST(UpdaterManifest, DatesAreRewrittenInTheirOwnForm) {
  // Years before 1000 keep their four digits, so a rewritten date reads back as the same form.
  for (auto [given, written] :
       {std::pair{"0225-12-20T09:00:00Z", "0225-12-20T09:00:00Z"},
        std::pair{"0001-01-01 00:00:00z", "0001-01-01T00:00:00Z"},
        std::pair{"9999-12-31T23:59:59-01:30", "9999-12-31T23:59:59-01:30"}}) {
    // The three inputs cover a year with a leading zero, a space and a small `z` in place of `T`
    // and `Z`, and a negative offset at the last second of year 9999.
    auto date = updater::normalize_rfc3339(given);
    ASSERT_TRUE(date) << given << ": " << date.error();
    EXPECT_EQ(*date, written);
    // Normalizing the result a second time must change nothing, so a stored date can go through
    // the function again.
    EXPECT_EQ(updater::normalize_rfc3339(*date), written);
  }
}

// Each manifest breaks one rule, and the whole error text is compared, so rewording a message in
// the parser means changing it here too.
TEST(UpdaterManifest, InvalidManifests) {
  struct Case {
    json manifest;
    std::string error;
  };
  // A brace list of string-led pairs becomes a JSON object, which is why the one array needs
  // `json::array()`. A version that is a number is reported like a missing one. Dates fail in two
  // stages: `2026-12-01` lacks the time and is not a date-time at all, while
  // `2026-13-40T10:00:00Z` has the right shape but an impossible month and day.
  const Case cases[] = {
      {{{"version", "0.3.0"}, {"signature", "s"}},
       "the `url` field was not set on the updater response"},
      {{{"version", "0.3.0"}, {"url", "https://x"}},
       "the `signature` field was not set on the updater response"},
      {{{"version", "0.3.0"}, {"url", "https://x"}, {"signature", "s"}, {"pub_date", "yesterday"}},
       "invalid value for `pub_date`: not an RFC 3339 date-time"},
      {{{"version", "0.3.0"}, {"platforms", json::object()}, {"pub_date", "2026-12-01"}},
       "invalid value for `pub_date`: not an RFC 3339 date-time"},
      {{{"version", "0.3.0"}, {"platforms", json::object()}, {"pub_date", "2026-13-40T10:00:00Z"}},
       "invalid value for `pub_date`: the date or time is out of range"},
      {{{"url", "https://x"}, {"signature", "s"}}, "missing field `version`"},
      {{{"version", 3}, {"url", "https://x"}, {"signature", "s"}}, "missing field `version`"},
      {{{"version", "soon"}, {"platforms", json::object()}},
       "invalid value for `version`: expected major.minor.patch"},
      {{{"version", "0.3.0"}, {"platforms", {{"linux-x86_64", {{"url", "https://x"}}}}}},
       "invalid entry for platform `linux-x86_64`: expected `url` and `signature` texts"},
      {json::array(), "the release JSON is not an object"},
  };
  for (auto& [manifest, error] : cases) {
    auto parsed = updater::parse_manifest(manifest);
    // The assertion ends the test at the first manifest that is wrongly accepted, because reading
    // `error()` of a result that holds a value is undefined.
    ASSERT_FALSE(parsed) << manifest.dump();
    EXPECT_EQ(parsed.error(), error) << manifest.dump();
  }
}

// The top-level `url` has no signature, which the single form would refuse. The manifest parses
// all the same, so the top-level fields are not checked as a download once `platforms` is there.
TEST(UpdaterManifest, PlatformsWinOverTheTopLevelDownload) {
  auto manifest = updater::parse_manifest(
      json{{"version", "0.3.0"},
           {"url", "https://top"},
           {"platforms", {{"linux-x86_64", {{"url", "https://plain"}, {"signature", "p"}}}}}});
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_FALSE(std::holds_alternative<updater::ReleaseDownload>(manifest->downloads));
  // Without a target the candidates are `linux-x86_64-appimage` and then `linux-x86_64`. Only the
  // second is in the manifest, so the choice has to fall through to it.
  auto candidates = updater::candidate_platforms(std::nullopt, "linux", "x86_64", "appimage");
  auto chosen = updater::choose_download(*manifest, candidates, std::nullopt);
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(chosen->url, "https://plain");
}

// Candidates are tried from the most specific to the plainest, and an explicit target switches
// that fallback off.
TEST(UpdaterManifest, ChoosingTheDownload) {
  // Each entry has its own URL, so the URL of the chosen download tells which platform key won.
  const json appimage = {{"url", "https://a"}, {"signature", "a"}};
  const json plain = {{"url", "https://p"}, {"signature", "p"}};
  const json deb = {{"url", "https://d"}, {"signature", "d"}};
  struct Case {
    json platforms;
    std::optional<std::string> kind;
    std::optional<std::string> target;
    // Holds the URL when a download is expected and the full error text otherwise; the check at
    // the end of the loop picks the matching side.
    std::string url_or_error;
  };
  const Case cases[] = {
      {{{"linux-x86_64-appimage", appimage}, {"linux-x86_64", plain}}, "appimage", {}, "https://a"},
      {{{"linux-x86_64", plain}}, "appimage", {}, "https://p"},
      {{{"linux-x86_64-appimage", appimage}, {"linux-x86_64", plain}}, {}, {}, "https://p"},
      {{{"linux-x86_64-deb", deb}},
       "appimage",
       {},
       "None of the fallback platforms `linux-x86_64-appimage, linux-x86_64` were found in the "
       "response `platforms` object"},
      {{{"custom", deb}, {"linux-x86_64", plain}}, "appimage", "custom", "https://d"},
      {{{"linux-x86_64", plain}},
       "appimage",
       "custom",
       "the platform `custom` was not found in the response `platforms` object"},
  };
  for (auto& [platforms, kind, target, expected] : cases) {
    auto manifest = updater::parse_manifest(json{{"version", "0.3.0"}, {"platforms", platforms}});
    ASSERT_TRUE(manifest) << manifest.error();
    auto candidates = updater::candidate_platforms(target, "linux", "x86_64", kind);
    // The target is passed here as well as to `candidate_platforms`. A failure names that single
    // platform when there is a target, and lists the fallbacks when there is none.
    auto chosen = updater::choose_download(*manifest, candidates, target);
    EXPECT_EQ(chosen ? chosen->url : chosen.error(), expected) << platforms.dump();
  }
}

// A placeholder may be written with plain braces or with percent-encoded ones, `%7B%7B` and
// `%7D%7D`, and may occur more than once.
TEST(UpdaterEndpoint, FillsBothFormsOfTheTemplate) {
  // The values are positional: current version, target, architecture and bundle type. Swapping two
  // of them still compiles and fills the wrong places.
  updater::EndpointValues values{"0.2.3", "linux", "x86_64", "appimage"};
  EXPECT_EQ(updater::fill_endpoint(
                "https://velto.gg/api/desktop/update/{{target}}/{{arch}}/{{bundle_type}}", values),
            "https://velto.gg/api/desktop/update/linux/x86_64/appimage");
  // Both spellings are mixed in one URL, in the path and in the query, and every occurrence must
  // be filled.
  EXPECT_EQ(
      updater::fill_endpoint("https://h/%7B%7Btarget%7D%7D/{{arch}}?v=%7B%7Bcurrent_version%7D%7D"
                             "&again={{current_version}}&b={{bundle_type}}",
                             values),
      "https://h/linux/x86_64?v=0.2.3&again=0.2.3&b=appimage");
  // Two placeholders with nothing between them must both be replaced, giving `customcustom`. The
  // version has no placeholder here and so leaves no trace in the result.
  EXPECT_EQ(updater::fill_endpoint("https://h/{{target}}{{target}}/{{bundle_type}}",
                                   {"0.2.3+2", "custom", "x86_64", "unknown"}),
            "https://h/customcustom/unknown");
  // The `+` of build metadata has to become `%2B`, since a bare `+` in a query is commonly read as
  // a space and the server would see another version.
  EXPECT_EQ(updater::fill_endpoint("https://h/u?v={{current_version}}", {"0.2.3+2", "", "", ""}),
            "https://h/u?v=0.2.3%2B2");
}

// Letters, digits, dots and hyphens pass unchanged. Control bytes, DEL and bytes above 127 are
// escaped one by one with capital hex digits, so the two UTF-8 bytes of one accented letter become
// `%C3%A9`.
TEST(UpdaterEndpoint, PercentEncodesTheVersion) {
  EXPECT_EQ(updater::percent_encode_version("0.2.3"), "0.2.3");
  EXPECT_EQ(updater::percent_encode_version("0.2.3+2"), "0.2.3%2B2");
  EXPECT_EQ(updater::percent_encode_version("1.0.0-rc.1"), "1.0.0-rc.1");
  EXPECT_EQ(updater::percent_encode_version(std::string("a\x01\x7f\xc3\xa9", 5)), "a%01%7F%C3%A9");
}

// The three letters after the last underscore select the kind, and letters without a known kind
// give no value instead of a default.
TEST(UpdaterPackageKind, MarkerLetters) {
  using updater::PackageKind;
  // A marker is a 24-character prefix plus three letters. The last case has known letters but a
  // hyphen before them and is still refused, so the letters alone are not enough.
  const std::pair<const char*, std::optional<PackageKind>> cases[] = {
      {"__VELTO_PACKAGE_KIND_IS_DEB", PackageKind::deb},
      {"__VELTO_PACKAGE_KIND_IS_RPM", PackageKind::rpm},
      {"__VELTO_PACKAGE_KIND_IS_APP", PackageKind::appimage},
      {"__VELTO_PACKAGE_KIND_IS_MSI", PackageKind::msi},
      {"__VELTO_PACKAGE_KIND_IS_NSS", PackageKind::nsis},
      {"__VELTO_PACKAGE_KIND_IS_PAC", std::nullopt},
      {"__VELTO_PACKAGE_KIND_IS_UNK", std::nullopt},
      {"__VELTO_PACKAGE_KIND_IS-APP", std::nullopt},
  };
  for (auto [marker, kind] : cases)
    EXPECT_EQ(updater::package_kind_from_marker(marker), kind) << marker;
  // The word is not the marker's letters in lower case: `APP` stands for `appimage` and `NSS` for
  // `nsis`. The first word is also the suffix looked for in platform keys such as
  // `linux-x86_64-appimage`.
  EXPECT_EQ(updater::package_kind_word(PackageKind::appimage), "appimage");
  EXPECT_EQ(updater::package_kind_word(PackageKind::nsis), "nsis");
  // This build is the AppImage one, and its marker is 27 bytes ending in "_" and the letters.
  EXPECT_EQ(updater::package_kind_marker().size(), 27u);
  EXPECT_EQ(updater::package_kind(), PackageKind::appimage);
}

// Accepts decimal digits after at most one plus sign. Spaces, a minus sign, an exponent or a
// second plus make the length unknown, and so does a number too large for 64 bits, which must not
// wrap to a small one. `0` is a known length, unlike an absent header, passed as null.
TEST(UpdaterDownload, ContentLengthHeader) {
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"1234", 1234},
      {"+42", 42},
      {"0", 0},
      {nullptr, std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"1e3", std::nullopt},
      {" 12", std::nullopt},
      {"++1", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (auto [header, length] : cases)
    EXPECT_EQ(updater::parse_content_length(header), length) << (header ? header : "(absent)");
}

}  // namespace
