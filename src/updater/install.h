// Putting a verified download in place of the program: the AppImage file itself (with a backup
// that is restored when writing fails), or a Debian/RPM package through the system installer.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace updater {

// The first archive entry named "*.AppImage" of a gzip-compressed tar archive.
std::expected<std::vector<std::uint8_t>, std::string> extract_appimage(
    std::span<const std::uint8_t> tar_gz);

struct AppImageInstall {
  std::filesystem::path backup;  // the previous program file, kept in a private directory
};

// Replaces `program` by the download: an ELF file (the AppImage itself) or a gzip tar holding
// it. The new file gets the old one's permission bits.
std::expected<AppImageInstall, std::string> install_appimage(const std::filesystem::path& program,
                                                             std::span<const std::uint8_t> bytes);

// Installs a package with dpkg -i (deb) or rpm -U (rpm) with elevated rights: pkexec first,
// then sudo with a password asked through zenity or kdialog, then sudo alone.
std::expected<void, std::string> install_deb(std::span<const std::uint8_t> bytes);
std::expected<void, std::string> install_rpm(std::span<const std::uint8_t> bytes);

}  // namespace updater
