/*
 * Deletes backup directories whose noted version the running program has reached. A caller passes
 * the folders from backup_places to remove_earlier_backups, which filters entries by name prefix,
 * then by type and owner, and finally by the version note inside. An entry that fails one of these
 * tests is left untouched.
 */
#include "updater/backup_cleanup.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "updater/install.h"
#include "updater/semver.h"

namespace updater {
namespace {

namespace fs = std::filesystem;

// A real directory of this user (not a link someone else placed there).
bool is_own_directory(const fs::path& path) {
  struct stat info {};
  // lstat looks at the entry itself, so a symbolic link fails S_ISDIR even when it points to a
  // directory.
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid();
}

std::optional<std::string> read_note(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text;
}

bool kept_for_version_up_to(const fs::path& directory, const SemVer& running) {
  auto note = read_note(directory / installed_version_note);
  if (!note) return false;
  auto installed = parse_semver(strip_leading_v(*note));
  // Running 1.4.0 accepts notes 1.3.0 and 1.4.0 but not 1.5.0; a note that does not parse keeps
  // its directory.
  return installed && compare_versions(*installed, running) <= 0;
}

}  // namespace

std::vector<fs::path> backup_places(const std::optional<fs::path>& program) {
  std::vector<fs::path> places = {g_get_tmp_dir(), g_get_user_cache_dir()};
  if (program && !program->parent_path().empty()) places.push_back(program->parent_path());
  return places;
}

std::size_t remove_earlier_backups(std::string_view running_version,
                                   const std::vector<fs::path>& places) {
  auto running = parse_semver(strip_leading_v(running_version));
  if (!running) return 0;
  std::size_t removed = 0;
  for (auto& place : places) {
    // With an error code, a folder that cannot be opened yields an empty range and the loop goes
    // on to the next place.
    std::error_code error;
    for (auto& entry : fs::directory_iterator(place, error)) {
      const auto& path = entry.path();
      if (!path.filename().string().starts_with(backup_directory_prefix)) continue;
      if (!is_own_directory(path) || !kept_for_version_up_to(path, *running)) continue;
      std::error_code ignored;
      if (fs::remove_all(path, ignored) > 0) ++removed;
    }
  }
  return removed;
}

}  // namespace updater
