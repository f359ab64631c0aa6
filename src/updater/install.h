// Putting a verified download in place of the program: the AppImage file itself, replaced in one
// rename so that the program path always holds a complete program, or a Debian/RPM package
// through the system installer.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "updater/attempt.h"
#include "updater/package_kind.h"
#include "updater/update.h"

namespace updater {

// The largest download, and the largest program file an update may write.
inline constexpr std::uint64_t max_update_bytes = std::uint64_t{512} << 20;

struct AppImageInstall {
  std::filesystem::path backup;  // the previous program file, kept in a private directory
};

// Replaces `program` by `download`: an ELF file (the AppImage itself) or a gzip tar holding it
// (its first "*.AppImage" entry). The new file is staged in the attempt's folder, which must be
// on the program's file system, with the old one's permission bits, must be an ELF executable
// for this machine, and takes the program's place in one rename; the old file stays in the
// attempt's folder as the backup, with `installed_version` noted beside it for the clean-up at
// a later start. The new program file may not grow past `max_program_bytes`, however small the
// archive.
std::expected<AppImageInstall, std::string> install_appimage(const UpdateAttempt& attempt,
                                                             const std::filesystem::path& program,
                                                             const std::filesystem::path& download,
                                                             std::string_view installed_version,
                                                             std::uint64_t max_program_bytes);

// Installs a package with dpkg -i (deb) or rpm -U (rpm) with elevated rights: through pkexec,
// whose answer is final (a dismissed or refused authorisation is `update_cancelled`), or where
// pkexec is absent through sudo -A asking the password with zenity or kdialog. The package is
// checked and copied into a fresh private directory beside the download first.
std::expected<void, std::string> install_deb(const std::filesystem::path& download);
std::expected<void, std::string> install_rpm(const std::filesystem::path& download);

// Whether this machine has what installing a package of `kind` needs: the installer and pkexec,
// or sudo with a password dialog, for deb and rpm; other kinds need nothing here.
bool package_installer_available(PackageKind kind);

// The error of an attempt that the user ended by dismissing or refusing the authorisation.
inline constexpr std::string_view update_cancelled =
    "Update cancelled: the administrator password was not given";

// Whether an install can work here: the program has a package kind, an AppImage knows its
// program file, and a deb or rpm finds its installer and an elevation route.
bool can_install(const UpdaterOptions& options);

// Puts a verified download in place of the program, on a worker thread, with the installer of
// the program's package kind; answers on the thread-default main context of the caller.
void install_update(const UpdaterOptions& options, const Update& update,
                    std::shared_ptr<const DownloadedFile> file, Done<void> done);

// The name of the note that install_appimage leaves beside the backup.
inline constexpr std::string_view installed_version_note = "installed-version";
inline constexpr std::string_view backup_file_name = "current_app.AppImage";
// Every backup folder's name begins so, those of earlier versions included.
inline constexpr std::string_view backup_directory_prefix = ".velto-update-";

}  // namespace updater
