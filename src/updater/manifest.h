// The release manifest the release server answers, and the choice of the download in it.
#pragma once

#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "updater/semver.h"

namespace updater {

struct ReleaseDownload {
  std::string url;
  std::string signature;  // base64 of the minisign signature file
};

// Downloads by platform key ("linux-x86_64-appimage", "linux-x86_64", ...).
using PlatformDownloads = std::map<std::string, ReleaseDownload>;

struct ReleaseManifest {
  std::string version;  // as announced, without leading "v" characters
  SemVer semver;
  std::optional<std::string> notes;
  std::optional<std::string> date;  // pub_date, re-written in RFC 3339 form
  // The platforms map, or the one url and signature of a single-platform manifest.
  std::variant<PlatformDownloads, ReleaseDownload> downloads;
  nlohmann::json raw;
};

std::expected<ReleaseManifest, std::string> parse_manifest(const nlohmann::json& json);

// RFC 3339 date-time text re-written in RFC 3339 form, or why it is not one.
std::expected<std::string, std::string> normalize_rfc3339(const std::string& text);

// The platform keys to look for, in order: with `target`, only it; otherwise
// "<os>-<arch>-<package kind>" (when there is a kind) then "<os>-<arch>".
std::vector<std::string> candidate_platforms(const std::optional<std::string>& target,
                                             std::string_view os, std::string_view arch,
                                             const std::optional<std::string>& package_kind);

std::expected<ReleaseDownload, std::string> choose_download(
    const ReleaseManifest& manifest, const std::vector<std::string>& candidates,
    const std::optional<std::string>& target);

}  // namespace updater
