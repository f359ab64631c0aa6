/*
 * Turns the release server's JSON into a ReleaseManifest and picks the download that fits this
 * machine. parse_manifest stops at the first field it cannot accept, so a manifest it returns has
 * a parsed version, a normalized date or none, and either a platforms map or one url with its
 * signature. candidate_platforms then lists the keys to try, and choose_download takes the first
 * one the map holds.
 */
#include "updater/manifest.h"

#include <glib.h>

#include <cstdio>
#include <regex>

namespace updater {
namespace {

// Has three outcomes: the text, nothing for a missing or null field, and an error for any other
// type. Callers therefore test twice, first the expected and then the optional inside it.
std::expected<std::optional<std::string>, std::string> optional_text(const nlohmann::json& json,
                                                                     const char* key) {
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return std::unexpected("invalid type for `" + std::string(key) + "`");
  return it->get<std::string>();
}

}  // namespace

std::expected<std::string, std::string> normalize_rfc3339(const std::string& text) {
  // GLib reads a wider ISO 8601 set; RFC 3339 wants a full date, a full time and an offset.
  static const std::regex form(
      R"(^\d{4}-\d{2}-\d{2}[Tt ]\d{2}:\d{2}:\d{2}(\.\d+)?([Zz]|[+-]\d{2}:\d{2})$)");
  if (!std::regex_match(text, form))
    return std::unexpected(std::string("not an RFC 3339 date-time"));
  std::string iso = text;
  // The form fixes the date at ten characters, so the separator is at index 10: 2024-05-01
  // 10:00:00z becomes 2024-05-01T10:00:00Z before GLib reads it.
  if (iso[10] == ' ' || iso[10] == 't') iso[10] = 'T';
  if (iso.back() == 'z') iso.back() = 'Z';
  // No default time zone is needed, because the form guarantees an offset. The result is null for
  // digits that fit the form but not the calendar, such as month 13.
  g_autoptr(GDateTime) instant = g_date_time_new_from_iso8601(iso.c_str(), nullptr);
  if (instant == nullptr) return std::unexpected(std::string("the date or time is out of range"));
  // GLib writes offsets as "+02"; RFC 3339 wants "+02:00", and "Z" for UTC.
  // GLib's "%Y" drops the leading zeros of years before 1000; RFC 3339 keeps four digits.
  g_autofree char* rest = g_date_time_format(instant, "-%m-%dT%H:%M:%S");
  // GLib's years end at 9999, so four digits and the terminator fit.
  char year[8];
  std::snprintf(year, sizeof year, "%04d", g_date_time_get_year(instant));
  std::string written = std::string(year) + rest;
  if (int micro = g_date_time_get_microsecond(instant); micro != 0) {
    // Adding 1000000 preserves leading zeros: 50000 microseconds give "1050000", then "050000",
    // and without the trailing zeros ".05". A non-zero digit is always found, since `micro` is not
    // 0. Digits finer than a microsecond are not kept.
    auto fraction = std::to_string(1000000 + micro).substr(1);
    written += '.';
    written.append(fraction, 0, fraction.find_last_not_of('0') + 1);
  }
  if (g_date_time_get_utc_offset(instant) == 0) return written + "Z";
  g_autofree char* offset = g_date_time_format(instant, "%:z");
  return written + offset;
}

std::expected<ReleaseManifest, std::string> parse_manifest(const nlohmann::json& json) {
  if (!json.is_object()) return std::unexpected(std::string("the release JSON is not an object"));
  ReleaseManifest manifest;
  manifest.raw = json;

  auto version_field = json.find("version");
  // `name` stands in only when `version` is absent; a `version` that is null or not a text is an
  // error.
  if (version_field == json.end()) version_field = json.find("name");
  if (version_field == json.end() || !version_field->is_string())
    return std::unexpected(std::string("missing field `version`"));
  // "v1.4.0" is stored as "1.4.0", and the semver is parsed from that same text, so the two agree.
  manifest.version = std::string(strip_leading_v(version_field->get_ref<const std::string&>()));
  auto semver = parse_semver(manifest.version);
  if (!semver) return std::unexpected("invalid value for `version`: " + semver.error());
  manifest.semver = std::move(*semver);

  auto notes = optional_text(json, "notes");
  if (!notes) return std::unexpected(notes.error());
  manifest.notes = std::move(*notes);

  auto pub_date = optional_text(json, "pub_date");
  if (!pub_date) return std::unexpected(pub_date.error());
  if (*pub_date) {
    auto date = normalize_rfc3339(**pub_date);
    if (!date) return std::unexpected("invalid value for `pub_date`: " + date.error());
    manifest.date = std::move(*date);
  }

  // A `platforms` object takes precedence, and the top-level `url` and `signature` are then not
  // read. An empty object is accepted here; choose_download reports it later.
  if (auto platforms = json.find("platforms"); platforms != json.end() && !platforms->is_null()) {
    if (!platforms->is_object())
      return std::unexpected(std::string("invalid type for `platforms`"));
    PlatformDownloads downloads;
    for (auto& [key, entry] : platforms->items()) {
      // One malformed entry rejects the whole manifest, even when it belongs to another platform.
      // `contains` has to come before `[]`, which must not be used on a const JSON object for a
      // missing key.
      if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string() ||
          !entry.contains("signature") || !entry["signature"].is_string())
        return std::unexpected("invalid entry for platform `" + key +
                               "`: expected `url` and `signature` texts");
      downloads[key] = {entry["url"].get<std::string>(), entry["signature"].get<std::string>()};
    }
    manifest.downloads = std::move(downloads);
    return manifest;
  }

  // The single-platform form needs both fields: a url without a signature is refused here.
  auto url = optional_text(json, "url");
  if (!url) return std::unexpected(url.error());
  if (!*url)
    return std::unexpected(std::string("the `url` field was not set on the updater response"));
  auto signature = optional_text(json, "signature");
  if (!signature) return std::unexpected(signature.error());
  if (!*signature)
    return std::unexpected(
        std::string("the `signature` field was not set on the updater response"));
  manifest.downloads = ReleaseDownload{std::move(**url), std::move(**signature)};
  return manifest;
}

std::vector<std::string> candidate_platforms(const std::optional<std::string>& target,
                                             std::string_view os, std::string_view arch,
                                             const std::optional<std::string>& package_kind) {
  if (target) return {*target};
  std::string base = std::string(os) + "-" + std::string(arch);
  std::vector<std::string> candidates;
  // The more specific key goes first because choose_download stops at the first match, so the
  // plain key serves only as a fallback.
  if (package_kind) candidates.push_back(base + "-" + *package_kind);
  candidates.push_back(base);
  return candidates;
}

std::expected<ReleaseDownload, std::string> choose_download(
    const ReleaseManifest& manifest, const std::vector<std::string>& candidates,
    const std::optional<std::string>& target) {
  // A single-platform manifest names no platform, so its download is returned without looking at
  // `candidates` or `target`.
  if (auto* single = std::get_if<ReleaseDownload>(&manifest.downloads)) return *single;
  const auto& platforms = std::get<PlatformDownloads>(manifest.downloads);
  // The order of `candidates` decides, not the sorted order of the map.
  for (auto& key : candidates)
    if (auto found = platforms.find(key); found != platforms.end()) return found->second;
  if (target)
    return std::unexpected("the platform `" + *target +
                           "` was not found in the response `platforms` object");
  std::string names;
  for (auto& key : candidates) names += (names.empty() ? "" : ", ") + key;
  return std::unexpected("None of the fallback platforms `" + names +
                         "` were found in the response `platforms` object");
}

}  // namespace updater
