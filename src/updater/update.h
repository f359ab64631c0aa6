// What an update carries from the check to the installed file: the updater's settings, the
// request settings of the page, the release found and its verified download.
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

#include "updater/attempt.h"
#include "updater/manifest.h"
#include "updater/package_kind.h"

namespace updater {

struct UpdaterOptions {
  std::vector<std::string> endpoints;  // address templates, asked in order
  std::string public_key;              // base64 of the minisign public key text
  std::string current_version;
  bool require_signed_version = true;
  bool allow_downgrades = false;
  bool insecure_transport = false;  // admits plain http, to this machine only
  std::optional<PackageKind> package_kind;
  // PEM file of the certificate authorities to trust instead of the system's (tests).
  std::filesystem::path tls_ca_file;
  // The AppImage file to replace, looked up at the moment of installation.
  std::function<std::optional<std::filesystem::path>()> program_path;
  // Limits against a broken or hostile release server.
  std::uint64_t max_manifest_bytes = 1u << 20;
  std::uint64_t max_download_bytes = std::uint64_t{512} << 20;
  std::uint64_t check_deadline_ms = 30'000;  // the whole check, every endpoint included
  // A download fails when fewer than progress_min_bytes arrive in one window of time.
  std::uint64_t progress_window_ms = 60'000;
  std::uint64_t progress_min_bytes = 1024;
  // And it fails when, over any floor window, it averages less than floor_bytes_per_second.
  std::uint64_t floor_window_ms = 60'000;
  std::uint64_t floor_bytes_per_second = 8 * 1024;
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

// A download, in the private folder of its update attempt, which goes (but for a backup an
// install left in it) when the last holder lets go.
class DownloadedFile {
 public:
  explicit DownloadedFile(std::shared_ptr<UpdateAttempt> attempt) : attempt_(std::move(attempt)) {}
  DownloadedFile(const DownloadedFile&) = delete;
  DownloadedFile& operator=(const DownloadedFile&) = delete;
  std::filesystem::path path() const { return attempt_->download_file(); }
  const UpdateAttempt& attempt() const { return *attempt_; }

 private:
  std::shared_ptr<UpdateAttempt> attempt_;
};

using EventSink = std::function<void(const nlohmann::json& event)>;
template <class T>
using Done = std::function<void(std::expected<T, std::string>)>;

}  // namespace updater
