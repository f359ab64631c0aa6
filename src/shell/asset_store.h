// The interface files compiled into the program, and how a request for one is answered.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/config.h"

namespace shell {

struct Asset {
  std::string_view path;  // absolute within the asset origin, e.g. "/assets/index-x.js"
  std::span<const std::uint8_t> brotli;  // one complete Brotli stream
};

struct DocumentScriptHashes {
  std::string_view path;
  std::span<const std::string_view> hashes;
};

// Built at build time (tools/asset_embedder.cpp); entries are sorted by path.
struct AssetStore {
  std::span<const Asset> entries;
  // "'sha256-...'" sources of every JavaScript module, sorted.
  std::span<const std::string_view> global_script_hashes;
  std::span<const DocumentScriptHashes> document_script_hashes;
};

// Generated.
const AssetStore& embedded_assets();

// The uncompressed bytes of the asset at exactly `path`, or nothing.
std::optional<std::string> get_asset(const AssetStore& table, std::string_view path);

// The global script hashes followed by the document's own.
std::vector<std::string_view> script_hashes_for(const AssetStore& table, std::string_view path);

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type
  std::string body;
};

// Answers a request for `uri` under `origin` (e.g. "app://localhost"): path normalisation,
// percent-decoding, the fallback chain ending at "/index.html", the content type, and the
// Access-Control-Allow-Origin and (HTML only) Content-Security-Policy headers.
std::expected<AssetResponse, std::string> serve_asset(const AssetStore& table,
                                                      std::span<const CspDirective> csp,
                                                      std::string_view origin,
                                                      std::string_view uri);

// The request path of `uri` below `origin`, with the query and fragment removed, one trailing
// "/" removed and percent-escapes decoded.
std::string asset_request_path(std::string_view origin, std::string_view uri);

// The type the web view is told: recognised content first, then the file extension.
std::string_view asset_content_type(std::string_view path, std::string_view bytes);

}  // namespace shell
