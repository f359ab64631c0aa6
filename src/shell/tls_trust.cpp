/*
 * Points the TLS backend at a system certificate bundle when the expected one is missing.
 * use_system_trust_store() picks a file by existence alone, then loads it; an empty result means
 * the backend was left as it was, and an error means the chosen bundle could not be loaded.
 */
#include "shell/tls_trust.h"

#include <gio/gio.h>

#include <array>
#include <system_error>

namespace shell {

// Debian, Ubuntu, Arch, Gentoo: what Debian's glib-networking was built to read.
const std::filesystem::path default_trust_file = "/etc/ssl/certs/ca-certificates.crt";

namespace {

bool is_file(const std::filesystem::path& path) {
  std::error_code error;  // an unreadable folder on the way counts as no file
  return std::filesystem::is_regular_file(path, error);
}

}  // namespace

std::span<const std::filesystem::path> system_trust_files() {
  // Static, so the returned span stays valid after the call.
  static const std::array<std::filesystem::path, 5> files = {
      "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, Silverblue, RHEL
      "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // Fedora and RHEL's source of it
      "/etc/ssl/ca-bundle.pem",                             // openSUSE
      "/etc/ssl/cert.pem",                                  // Alpine, Void, the BSD-like ones
      "/etc/pki/tls/cacert.pem",                            // OpenELEC
  };
  return files;
}

std::optional<std::filesystem::path> choose_trust_file(
    const std::filesystem::path& expected, std::span<const std::filesystem::path> candidates) {
  // The expected bundle wins even when candidates exist too, and its contents are not read here.
  if (is_file(expected)) return std::nullopt;
  for (const auto& candidate : candidates)
    if (is_file(candidate)) return candidate;
  return std::nullopt;
}

std::expected<void, std::string> install_trust_file(const std::filesystem::path& file) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GTlsDatabase) database = g_tls_file_database_new(file.c_str(), &error);
  if (database == nullptr)
    return std::unexpected("cannot read the certificate authorities in " + file.string() + ": " +
                           error->message);
  // The backend takes its own reference, so the database outlives the local pointer released on
  // return.
  g_tls_backend_set_default_database(g_tls_backend_get_default(), database);
  return {};
}

std::expected<std::optional<std::filesystem::path>, std::string> use_system_trust_store(
    const std::filesystem::path& expected, std::span<const std::filesystem::path> candidates) {
  auto chosen = choose_trust_file(expected, candidates);
  if (!chosen) return std::nullopt;
  // A chosen bundle that fails to load ends the attempt: later candidates are not tried.
  if (auto installed = install_trust_file(*chosen); !installed)
    return std::unexpected(installed.error());
  return chosen;
}

}  // namespace shell
