// Which certificate authorities the process's TLS connections trust.
//
// The AppImage carries its own glib-networking and GnuTLS, built on Debian, which trust the one
// bundle Debian keeps (/etc/ssl/certs/ca-certificates.crt). Other systems keep theirs elsewhere;
// there, without this, every https request of the host would fail its certificate check.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace shell {

// The bundle the TLS stack trusts by itself.
extern const std::filesystem::path default_trust_file;

// The well-known system certificate authority bundles, in the order they are tried.
std::span<const std::filesystem::path> system_trust_files();

// The bundle to trust in place of `expected`: none when `expected` is a file, else the first of
// `candidates` that is a file, or none.
std::optional<std::filesystem::path> choose_trust_file(
    const std::filesystem::path& expected, std::span<const std::filesystem::path> candidates);

// Makes the bundle `file` the default certificate database of the process's TLS backend, for
// every session made afterwards.
std::expected<void, std::string> install_trust_file(const std::filesystem::path& file);

// Both: the bundle chosen and installed, or none when nothing was changed. Called once at
// start-up, before any session is made.
std::expected<std::optional<std::filesystem::path>, std::string> use_system_trust_store(
    const std::filesystem::path& expected = default_trust_file,
    std::span<const std::filesystem::path> candidates = system_trust_files());

}  // namespace shell
