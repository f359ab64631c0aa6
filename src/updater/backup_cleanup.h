// Removing the backups that earlier updates left, once the program they installed has started.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace updater {

// The folders where an installation may have made its backup directory: the temporary folder,
// the user's cache folder and, when known, the program file's folder.
std::vector<std::filesystem::path> backup_places(
    const std::optional<std::filesystem::path>& program);

// Removes this user's backup directories in `places` whose installation put in a version no
// newer than `running_version`: the program now runs as what they were kept for. A backup of an
// update to a newer version (one that did not start, or was rolled back by hand) stays. Answers
// how many were removed.
std::size_t remove_earlier_backups(std::string_view running_version,
                                   const std::vector<std::filesystem::path>& places);

// At start, once the window shows: removes what interrupted updates left, then the backups as
// remove_earlier_backups does. An attempt folder goes when no running process holds it, but for a
// noted backup. The forms that earlier versions left (`velto-download-*` folders in the temporary
// folder, `.<program>.new-*` files beside `program`, `.velto-update-*` folders without a note) go
// when they are over an hour old and no process has them open. Answers how many were removed.
std::size_t remove_update_leftovers(std::string_view running_version,
                                    const std::vector<std::filesystem::path>& places,
                                    const std::optional<std::filesystem::path>& program);

}  // namespace updater
