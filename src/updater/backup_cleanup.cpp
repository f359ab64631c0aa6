#include "updater/backup_cleanup.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>

#include "updater/attempt.h"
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

constexpr auto leftover_age = std::chrono::hours(1);

bool is_own(const fs::path& path, bool directory) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && info.st_uid == ::getuid() &&
         (directory ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode));
}

// The last change of `path` or, for a directory, of anything directly in it.
std::filesystem::file_time_type last_change(const fs::path& path) {
  std::error_code error;
  auto newest = fs::last_write_time(path, error);
  if (error) return fs::file_time_type::max();
  if (fs::is_directory(fs::symlink_status(path, error)))
    for (auto& entry : fs::directory_iterator(path, error)) {
      std::error_code ignored;
      auto changed = fs::last_write_time(entry.path(), ignored);
      if (!ignored && changed > newest) newest = changed;
    }
  return newest;
}

bool is_old(const fs::path& path) {
  return last_change(path) < fs::file_time_type::clock::now() - leftover_age;
}

// Whether a process this user can see has `path`, or a file in it, open.
bool is_open_by_a_process(const fs::path& path) {
  const std::string exact = path.string();
  const std::string inside = exact + "/";
  std::error_code error;
  for (auto& process : fs::directory_iterator("/proc", error)) {
    auto pid = process.path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code unreadable;
    for (auto& fd : fs::directory_iterator(process.path() / "fd", unreadable)) {
      std::error_code gone;
      auto target = fs::read_symlink(fd.path(), gone).string();
      if (!gone && (target == exact || target.starts_with(inside))) return true;
    }
  }
  return false;
}

bool is_abandoned_old_form(const fs::path& path) {
  return is_old(path) && !is_open_by_a_process(path);
}

bool remove_entry(const fs::path& path) {
  std::error_code ignored;
  return fs::remove_all(path, ignored) > 0;
}

// An attempt folder no running process holds: everything goes but a noted backup.
std::size_t remove_abandoned_attempt(const fs::path& directory) {
  int lock = -1;
  if (attempt_is_running(directory, lock)) return 0;
  std::size_t removed = 0;
  std::error_code ignored;
  if (fs::exists(directory / installed_version_note, ignored) &&
      fs::exists(directory / backup_file_name, ignored)) {
    keep_only_backup(directory);
  } else {
    removed = remove_entry(directory) ? 1 : 0;
  }
  ::close(lock);
  return removed;
}

std::size_t remove_leftovers_in(const fs::path& place, const std::optional<fs::path>& program) {
  std::string staged_prefix;
  if (program && program->parent_path() == place)
    staged_prefix = "." + program->filename().string() + ".new-";
  std::size_t removed = 0;
  std::error_code error;
  for (auto& entry : fs::directory_iterator(place, error)) {
    const auto& path = entry.path();
    auto name = path.filename().string();
    if (name.starts_with(attempt_directory_prefix)) {
      if (is_own(path, true)) removed += remove_abandoned_attempt(path);
    } else if (name.starts_with(backup_directory_prefix)) {
      std::error_code ignored;
      if (is_own(path, true) && !fs::exists(path / installed_version_note, ignored) &&
          is_abandoned_old_form(path))
        removed += remove_entry(path) ? 1 : 0;
    } else if (name.starts_with("velto-download-")) {
      if (is_own(path, true) && is_abandoned_old_form(path)) removed += remove_entry(path) ? 1 : 0;
    } else if (!staged_prefix.empty() && name.starts_with(staged_prefix)) {
      if (is_own(path, false) && is_abandoned_old_form(path)) removed += remove_entry(path) ? 1 : 0;
    }
  }
  return removed;
}

}  // namespace

std::size_t remove_update_leftovers(std::string_view running_version,
                                    const std::vector<fs::path>& places,
                                    const std::optional<fs::path>& program) {
  std::size_t removed = 0;
  for (auto& place : places) removed += remove_leftovers_in(place, program);
  return removed + remove_earlier_backups(running_version, places);
}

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
