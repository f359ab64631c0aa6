#include "shell/asset_store.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>

#include "shell/csp.h"
#include "shell/percent_encoding.h"

namespace shell {
namespace {

// Relies on the entries being sorted by path; an entry out of order could be missed. lower_bound
// gives the first path not less than the key, so searching "/b" among "/a" and "/c" lands on "/c",
// and the equality test turns that into null.
const Asset* find_entry(const AssetStore& table, std::string_view path) {
  auto it =
      std::lower_bound(table.entries.begin(), table.entries.end(), path,
                       [](const Asset& asset, std::string_view key) { return asset.path < key; });
  return it != table.entries.end() && it->path == path ? &*it : nullptr;
}

std::expected<std::string, std::string> decompress(const Asset& asset) {
  std::string out;
  auto* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::unexpected("out of memory");
  std::size_t available_in = asset.brotli.size();
  const std::uint8_t* next_in = asset.brotli.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Output is collected in pieces of up to 16384 bytes. All input is available from the start, so
  // a request for more input means a truncated stream: it ends the loop and is reported as corrupt
  // below.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t buffer[16384];
    std::size_t available_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buffer), sizeof buffer - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  // Bytes left over after a complete stream count as corruption too.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0)
    return std::unexpected("the stored asset " + std::string(asset.path) + " is corrupt");
  return out;
}

// Only the text is lowered, so the prefix has to be given in lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

}  // namespace

std::optional<std::string> get_asset(const AssetStore& table, std::string_view path) {
  const Asset* asset = find_entry(table, path);
  if (asset == nullptr) return std::nullopt;
  auto bytes = decompress(*asset);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::vector<std::string_view> script_hashes_for(const AssetStore& table, std::string_view path) {
  std::vector<std::string_view> hashes(table.global_script_hashes.begin(),
                                       table.global_script_hashes.end());
  for (auto& document : table.document_script_hashes)
    if (document.path == path)
      hashes.insert(hashes.end(), document.hashes.begin(), document.hashes.end());
  return hashes;
}

std::string asset_request_path(std::string_view origin, std::string_view uri) {
  if (uri.starts_with(origin)) uri.remove_prefix(origin.size());
  // The query is cut before decoding, so an escaped question mark stays in the name: "/a%3Fb/?x"
  // becomes "/a%3Fb/", then "/a%3Fb", then "/a?b". The bare origin with its slash ends up empty.
  uri = uri.substr(0, uri.find_first_of("?#"));
  if (uri.ends_with('/')) uri.remove_suffix(1);
  return percent_decode(uri);
}

std::string_view asset_content_type(std::string_view path, std::string_view bytes) {
  if (bytes.starts_with("wOF2") || bytes.starts_with("wOFF")) return "application/font-woff";
  // HTML is recognised behind a byte order mark and white space. Content comes first, so a ".json"
  // file that begins with "<html" is reported as text/html.
  auto text = bytes;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  if (starts_with_ignoring_case(text, "<!doctype html") || starts_with_ignoring_case(text, "<html"))
    return "text/html";
  // Without a dot rfind returns npos; min turns that into the path length, the extension is empty
  // and the type falls through to the last line.
  auto extension = path.substr(std::min(path.size(), path.rfind('.')));
  if (extension == ".js" || extension == ".mjs") return "text/javascript";
  if (extension == ".css") return "text/css";
  if (extension == ".html" || extension == ".htm") return "text/html";
  if (extension == ".json") return "application/json";
  if (extension == ".svg") return "image/svg+xml";
  if (extension == ".png") return "image/png";
  if (extension == ".woff2" || extension == ".woff") return "application/font-woff";
  return "application/octet-stream";
}

std::expected<AssetResponse, std::string> serve_asset(const AssetStore& table,
                                                      std::span<const CspDirective> csp,
                                                      std::string_view origin,
                                                      std::string_view uri) {
  auto path = asset_request_path(origin, uri);
  std::string key = path.empty() ? "/index.html" : (path.starts_with('/') ? path : "/" + path);

  const Asset* asset = nullptr;
  // "/settings" is tried as "/settings", "/settings.html", "/settings/index.html" and last
  // "/index.html". An unknown path therefore receives the main page with status 200, not an error.
  for (auto candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if ((asset = find_entry(table, candidate)) != nullptr) break;
  }
  if (asset == nullptr) return std::unexpected("the asset table has no /index.html");
  auto bytes = decompress(*asset);
  if (!bytes) return std::unexpected(bytes.error());

  AssetResponse response;
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
  // Uses the path that was found, not the one requested: when "/settings" falls back to
  // "/index.html", the policy has to carry the hashes of "/index.html".
  if (asset->path.ends_with(".html")) {
    auto hashes = script_hashes_for(table, asset->path);
    response.headers.emplace_back("Content-Security-Policy",
                                  build_content_security_policy(csp, hashes));
  }
  response.content_type = asset_content_type(asset->path, *bytes);
  response.body = std::move(*bytes);
  return response;
}

}  // namespace shell
