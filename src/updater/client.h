// The update protocol with the release server, on libsoup 3: the check over the configured
// endpoints, the download with its progress events, verification and installation. Every
// operation is asynchronous and answers on the thread-default main context of its caller.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "updater/manifest.h"
#include "updater/package_kind.h"

namespace updater {

struct UpdaterOptions {
  std::vector<std::string> endpoints;  // address templates, asked in order
  std::string public_key;              // base64 of the minisign public key text
  std::string current_version;
  bool require_signed_version = false;
  bool allow_downgrades = false;
  bool insecure_transport = false;  // admits http:// endpoints
  std::optional<PackageKind> package_kind;
  // PEM file of the certificate authorities to trust instead of the system's (tests).
  std::filesystem::path tls_ca_file;
  // The AppImage file to replace, looked up at the moment of installation.
  std::function<std::optional<std::filesystem::path>()> program_path;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct RequestSettings {
  Headers headers;
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::string> proxy;
};

struct CheckRequest {
  RequestSettings request;
  std::optional<std::string> target;
};

// A newer release found by a check.
struct Update {
  std::string current_version;
  ReleaseManifest manifest;
  ReleaseDownload download;
  RequestSettings request;  // of the check, reused by the download
};

nlohmann::json update_record(const Update& update, std::uint32_t rid);

using Bytes = std::vector<std::uint8_t>;
using EventSink = std::function<void(const nlohmann::json& event)>;
template <class T>
using Done = std::function<void(std::expected<T, std::string>)>;

class UpdaterClient {
 public:
  explicit UpdaterClient(UpdaterOptions options);

  // No newer release: nullopt.
  void check(CheckRequest request, Done<std::optional<Update>> done) const;
  // Downloads, reports Started / Progress / Finished to `events`, and verifies the bytes.
  void download(const Update& update, RequestSettings extra, EventSink events,
                Done<std::shared_ptr<const Bytes>> done) const;
  // Puts verified bytes in place of the program, on a worker thread.
  void install(const Update& update, std::shared_ptr<const Bytes> bytes, Done<void> done) const;

  const UpdaterOptions& options() const { return *options_; }

 private:
  std::shared_ptr<const UpdaterOptions> options_;
};

// Content-Length as decimal digits with an optional leading "+"; anything else counts as absent.
std::optional<std::uint64_t> parse_content_length(const char* header);

}  // namespace updater
