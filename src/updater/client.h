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

// `installable`: whether this program can put the update in place (see can_install).
nlohmann::json update_record(const Update& update, std::uint32_t rid, bool installable);

// Whether an install can work here: the program has a package kind, an AppImage knows its
// program file, and a deb or rpm finds its installer and an elevation route.
bool can_install(const UpdaterOptions& options);

// A download, in the private folder of its update attempt, which goes (but for a backup an
// install left in it) when the last holder lets go.
class DownloadedFile {
 public:
  explicit DownloadedFile(std::shared_ptr<UpdateAttempt> attempt);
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

class UpdaterClient {
 public:
  explicit UpdaterClient(UpdaterOptions options);

  // No newer release: nullopt.
  void check(CheckRequest request, Done<std::optional<Update>> done) const;
  // Downloads to a private file, reports Started / Progress / Finished to `events`, and
  // verifies the file.
  void download(const Update& update, RequestSettings extra, EventSink events,
                Done<std::shared_ptr<const DownloadedFile>> done) const;
  // Puts a verified download in place of the program, on a worker thread.
  void install(const Update& update, std::shared_ptr<const DownloadedFile> file,
               Done<void> done) const;

  const UpdaterOptions& options() const { return *options_; }

 private:
  std::shared_ptr<const UpdaterOptions> options_;
};

// Whether the updater may send a request to `url`: https, or with `insecure_transport` plain
// http to this machine (localhost, 127.0.0.1, ::1).
bool is_allowed_address(const std::string& url, bool insecure_transport);

// Content-Length as decimal digits with an optional leading "+"; anything else counts as absent.
std::optional<std::uint64_t> parse_content_length(const char* header);

}  // namespace updater
