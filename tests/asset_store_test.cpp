/*
 * Runs the asset store twice: first on a small table compressed in memory, where each address,
 * header and error is known, then on the table embedded in the build, whose script hashes are
 * recomputed from the served bytes. Requests go through serve_asset, which normalises the address,
 * falls back to the document and adds the policy to HTML, while get_asset is checked as the plain
 * lookup. The last test calls the policy builder directly. Each fixture test builds its own table,
 * so no test depends on another.
 */
#include "shell/asset_store.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <map>
#include <memory>
#include <regex>

#include "shell/csp.h"

namespace {

using shell::Asset;
using shell::AssetStore;

// `size` goes in as the buffer's capacity and comes back as the number of bytes written, to which
// the vector is then cut. The check is an EXPECT because ASSERT macros cannot be used in a
// function that returns a value.
std::vector<std::uint8_t> brotli(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

// A small table in the shape the embedder writes: sorted entries, four module hashes.
struct FixtureTable {
  // Holds the compressed bytes for the fixture's lifetime, beside the entries and table built from
  // them. Being a map, it also supplies the key order that the entries need.
  std::map<std::string, std::vector<std::uint8_t>> compressed;
  std::vector<Asset> entries;
  // The table supplies these as they are: the fixture has one script but four hashes, and the
  // policy is expected to list all four.
  std::array<std::string_view, 4> hashes = {
      "'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='",
      "'sha256-BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB='",
      "'sha256-CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC='",
      "'sha256-DDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDD='"};
  // No script hashes of its own for /index.html, so its policy should hold only the module hashes.
  std::array<shell::DocumentScriptHashes, 1> documents = {{{"/index.html", {}}}};
  AssetStore table;

  FixtureTable() {
    // The font's length is given explicitly because its bytes include zeros; without the 8, the
    // string would end after "wOF2".
    std::map<std::string, std::string> files = {
        {"/index.html",
         "<!doctype html><html lang=\"fr\"><body><div id=\"root\"></div></body></html>"},
        {"/assets/index-DbtKbpq2.js", "export const app = 1;"},
        {"/assets/index-b3nDz0oY.css", "body{color:red}"},
        {"/assets/font-x.woff2", std::string("wOF2\0\1\0\0", 8)},
        {"/docs.html", "<p>no doctype, known by its extension</p>"},
        {"/guide/index.html", "<!DOCTYPE html><title>guide</title>"},
        {"/data.bin", "\x01\x02"},
    };
    for (auto& [path, text] : files) compressed[path] = brotli(text);
    // Walks the keys in byte order, so index-DbtKbpq2.js comes before index-b3nDz0oY.css: an
    // upper-case D sorts below a lower-case b.
    for (auto& [path, bytes] : compressed) entries.push_back({path, bytes});
    table = {entries, hashes, documents};
  }
};

// The marker for a missing header is not an empty string, so a header sent with an empty value
// would still be told apart.
std::string header(const shell::AssetResponse& response, std::string_view name) {
  for (auto& [key, value] : response.headers)
    if (key == name) return value;
  return "<absent>";
}

constexpr std::array<std::string_view, 1> self_source = {"'self'"};
constexpr std::array<std::string_view, 2> style_sources = {"'self'", "'unsafe-inline'"};
// Has no script-src, so one found in a response was added while serving.
const std::array<shell::CspDirective, 2> policy = {
    {{"default-src", self_source}, {"style-src", style_sources}}};
constexpr std::string_view origin = "velto://localhost";

TEST(AssetStore, RequestsAreNormalisedAndFallBackToTheDocument) {
  FixtureTable fixture;
  struct Case {
    std::string_view uri;
    std::string_view served;  // a distinctive part of the body
    std::string_view content_type;
  };
  // The cases cover, in turn, the bare origin, a dropped query and fragment, unknown paths that
  // get the document with status 200, percent-decoding, a trailing slash and the two suffixes
  // tried on a key. "index%2DDbtKbpq2%2ejs" decodes to "index-DbtKbpq2.js"; the encoded
  // "../../etc/passwd" matches no key and ends at the document like any other unknown path.
  for (auto [uri, served, content_type] : std::initializer_list<Case>{
           {"velto://localhost", "id=\"root\"", "text/html"},
           {"velto://localhost/", "id=\"root\"", "text/html"},
           {"velto://localhost/index.html", "id=\"root\"", "text/html"},
           {"velto://localhost/index.html?x=1#top", "id=\"root\"", "text/html"},
           {"velto://localhost/servers", "id=\"root\"", "text/html"},
           {"velto://localhost/servers/42?tab=plans", "id=\"root\"", "text/html"},
           {"velto://localhost/assets/index-DbtKbpq2.js", "export const app", "text/javascript"},
           {"velto://localhost/assets/index%2DDbtKbpq2%2ejs", "export const app",
            "text/javascript"},
           {"velto://localhost/assets/index-DbtKbpq2.js/", "export const app", "text/javascript"},
           {"velto://localhost/assets/index-b3nDz0oY.css", "color:red", "text/css"},
           {"velto://localhost/assets/font-x.woff2", "wOF2", "application/font-woff"},
           {"velto://localhost/docs", "no doctype", "text/html"},  // key + ".html"
           {"velto://localhost/guide", "guide", "text/html"},      // key + "/index.html"
           {"velto://localhost/guide/", "guide", "text/html"},
           {"velto://localhost/data.bin", "\x01\x02", "application/octet-stream"},
           {"velto://localhost/%2e%2e/%2e%2e/etc/passwd", "id=\"root\"", "text/html"},
       }) {
    auto response = shell::serve_asset(fixture.table, policy, origin, uri);
    // Stops the whole test at the first address that fails, since the checks below dereference the
    // response.
    ASSERT_TRUE(response) << uri;
    EXPECT_EQ(response->status, 200) << uri;
    EXPECT_NE(response->body.find(served), std::string::npos) << uri;
    EXPECT_EQ(response->content_type, content_type) << uri;
    EXPECT_EQ(header(*response, "Access-Control-Allow-Origin"), origin) << uri;
  }
}

TEST(AssetStore, OnlyHtmlCarriesThePolicyWithEveryModuleHash) {
  FixtureTable fixture;
  auto document = shell::serve_asset(fixture.table, policy, origin, "velto://localhost/");
  auto same = shell::serve_asset(fixture.table, policy, origin, "velto://localhost/index.html");
  ASSERT_TRUE(document && same);
  // The exact string also fixes the order: the given directives first, then script-src with 'self'
  // ahead of the hashes in table order.
  EXPECT_EQ(header(*document, "Content-Security-Policy"),
            "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' "
            "'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=' "
            "'sha256-BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB=' "
            "'sha256-CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC=' "
            "'sha256-DDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDD='");
  EXPECT_EQ(header(*document, "Content-Security-Policy"), header(*same, "Content-Security-Policy"));
  for (auto uri : {"velto://localhost/assets/index-b3nDz0oY.css",
                   "velto://localhost/assets/index-DbtKbpq2.js"}) {
    auto response = shell::serve_asset(fixture.table, policy, origin, uri);
    ASSERT_TRUE(response);
    EXPECT_EQ(header(*response, "Content-Security-Policy"), "<absent>") << uri;
  }
}

TEST(AssetStore, CorruptStreamsAndAMissingDocumentFail) {
  FixtureTable fixture;
  // Three bytes that do not form a valid Brotli stream. The lookup finds the entry, so the failure
  // comes from decompression, and serve_asset must name the asset in its error.
  std::vector<std::uint8_t> garbage = {0xff, 0x00, 0x13};
  std::array<Asset, 1> corrupt = {{{"/index.html", garbage}}};
  AssetStore broken{corrupt, {}, {}};
  auto response = shell::serve_asset(broken, policy, origin, "velto://localhost/");
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), "the stored asset /index.html is corrupt");
  EXPECT_FALSE(shell::get_asset(broken, "/index.html"));

  // The single asset is valid, but there is no /index.html for the fallback to end on, so an
  // unknown path must give an error rather than an empty page.
  std::array<Asset, 1> no_document = {{{"/a.js", fixture.compressed["/assets/index-DbtKbpq2.js"]}}};
  AssetStore lacking{no_document, {}, {}};
  EXPECT_FALSE(shell::serve_asset(lacking, policy, origin, "velto://localhost/missing"));
}

TEST(AssetStore, GetAssetIsExactLookup) {
  FixtureTable fixture;
  EXPECT_EQ(shell::get_asset(fixture.table, "/assets/index-b3nDz0oY.css"), "body{color:red}");
  // serve_asset answers this same path with the document; get_asset has no fallback, and it does
  // not add a missing leading slash either.
  EXPECT_FALSE(shell::get_asset(fixture.table, "/servers"));
  EXPECT_FALSE(shell::get_asset(fixture.table, "assets/index-b3nDz0oY.css"));
}

// The table compiled into this build, from the real interface build.
TEST(EmbeddedAssets, ModuleHashesMatchTheServedBytes) {
  // sodium_init answers 1 when the library is already initialised, as after another test in this
  // process, so only a negative value is a failure.
  ASSERT_GE(sodium_init(), 0);
  auto& table = shell::embedded_assets();
  std::vector<std::string> computed;
  for (auto& entry : table.entries) {
    if (!entry.path.ends_with(".js")) continue;
    // Entry paths begin with a slash, so origin and path join directly into an address.
    auto response =
        shell::serve_asset(table, {}, origin, std::string(origin) + std::string(entry.path));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->content_type, "text/javascript");
    unsigned char digest[crypto_hash_sha256_BYTES];
    // Hashes the decompressed body, since a browser compares the policy's hash with the script
    // text it receives, not with the stored bytes.
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(response->body.data()),
                       response->body.size());
    // A 32-byte digest takes 44 base64 characters and a terminating zero, 45 in all.
    char base64[64];
    sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    computed.push_back("'sha256-" + std::string(base64) + "'");
  }
  // The loop follows path order while the comparison below is element by element, so the table's
  // own hashes must be in ascending order, with none missing or extra.
  std::sort(computed.begin(), computed.end());
  // Without this, a table with neither scripts nor hashes would pass the comparison.
  ASSERT_FALSE(computed.empty());
  EXPECT_EQ(computed, std::vector<std::string>(table.global_script_hashes.begin(),
                                               table.global_script_hashes.end()));

  auto document = shell::serve_asset(table, {}, origin, "velto://localhost/index.html");
  ASSERT_TRUE(document);
  std::smatch match;
  auto csp = header(*document, "Content-Security-Policy");
  // The capture runs to the next semicolon or the end of the header, which leaves just the source
  // list.
  ASSERT_TRUE(std::regex_search(csp, match, std::regex("script-src ([^;]*)")));
  std::vector<std::string> sources;
  std::istringstream words(match[1].str());
  for (std::string word; words >> word;) sources.push_back(word);
  // The one extra source is 'self', so this document must not add a script hash of its own.
  ASSERT_EQ(sources.size(), computed.size() + 1);
  EXPECT_EQ(sources[0], "'self'");
  // A quoted hash has 53 characters: 2 quotes, 7 for "sha256-" and 44 of base64.
  for (std::size_t i = 1; i < sources.size(); ++i) EXPECT_EQ(sources[i].size(), 53u) << sources[i];
}

// The signed-out document draws its first screen with a script of its own: its policy allows
// that script, by its hash, besides the modules, and nothing else inline.
TEST(EmbeddedAssets, TheSignedOutDocumentAllowsItsOwnScript) {
  ASSERT_GE(sodium_init(), 0);
  auto& table = shell::embedded_assets();
  auto document = shell::serve_asset(table, {}, origin, "velto://localhost/signed-out.html");
  ASSERT_TRUE(document);
  EXPECT_EQ(document->content_type, "text/html");
  std::smatch script;
  // Matches only a script tag without attributes. [\s\S] is used because a dot does not match line
  // breaks in this regex grammar, and the lazy *? stops at the first closing tag.
  ASSERT_TRUE(
      std::regex_search(document->body, script, std::regex("<script>([\\s\\S]*?)</script>")));
  EXPECT_NE(script[1].str().find("signed-out-"), std::string::npos);
  unsigned char digest[crypto_hash_sha256_BYTES];
  // The exact text between the tags, white space included: changing one character changes the
  // hash.
  auto body = script[1].str();
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(body.data()), body.size());
  char base64[64];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  auto csp = header(*document, "Content-Security-Policy");
  std::smatch sources;
  ASSERT_TRUE(std::regex_search(csp, sources, std::regex("script-src ([^;]*)")));
  std::vector<std::string> allowed;
  std::istringstream words(sources[1].str());
  for (std::string word; words >> word;) allowed.push_back(word);
  // Two more than the modules: 'self' and this script's hash. With four modules that makes six,
  // and together with the search below it leaves no room for another source.
  EXPECT_EQ(allowed.size(), table.global_script_hashes.size() + 2);
  EXPECT_NE(std::find(allowed.begin(), allowed.end(), "'sha256-" + std::string(base64) + "'"),
            allowed.end());
}

// An existing script-src is extended in place. 'self' is added after its sources when absent, as
// with the CDN address, and is not repeated when already there; the hashes follow in the order
// given.
TEST(ContentSecurityPolicy, ScriptSourcesAreAppendedInOrder) {
  constexpr std::array<std::string_view, 1> scripts = {"https://cdn.example"};
  const std::array<shell::CspDirective, 2> with_script = {
      {{"default-src", self_source}, {"script-src", scripts}}};
  constexpr std::array<std::string_view, 2> hashes = {"'sha256-1'", "'sha256-2'"};
  EXPECT_EQ(shell::build_content_security_policy(with_script, hashes),
            "default-src 'self'; script-src https://cdn.example 'self' 'sha256-1' 'sha256-2'");
  constexpr std::array<std::string_view, 2> self_first = {"'self'", "blob:"};
  const std::array<shell::CspDirective, 1> has_self = {{{"script-src", self_first}}};
  EXPECT_EQ(shell::build_content_security_policy(has_self, hashes),
            "script-src 'self' blob: 'sha256-1' 'sha256-2'");
  // Without hashes the table is rendered as it is.
  EXPECT_EQ(shell::build_content_security_policy(policy, {}),
            "default-src 'self'; style-src 'self' 'unsafe-inline'");
}

}  // namespace
