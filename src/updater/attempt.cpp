/*
 * Gives an update attempt its own locked directory, takes the download into it piece by piece and
 * clears up when the attempt ends. start() picks the place and hands out the shared attempt;
 * write_download() then appends pieces and finish_download() closes the file. The lock on the
 * directory lasts as long as the attempt, which is how attempt_is_running() tells a live directory
 * from a leftover one.
 */
#include "updater/attempt.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "shell/file_descriptor.h"
#include "updater/install.h"

namespace updater {
namespace {

namespace fs = std::filesystem;

// Call it right after the failing call: a later library call may overwrite errno.
std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// Opens `directory` and takes its lock without waiting; -1 when it cannot, or another holds it.
int lock_directory(const fs::path& directory) {
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  // The lock belongs to this open descriptor, so a second open of the directory is refused even
  // within the same process.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

void reached_step(std::string_view step) {
#if VELTO_INSTALL_STEP_HOOK
  const char* stop_at = std::getenv("VELTO_INSTALL_STOP_AT");
  if (stop_at != nullptr && step == stop_at) ::raise(SIGSTOP);
#else
  (void)step;
#endif
}

std::expected<std::shared_ptr<UpdateAttempt>, std::string> UpdateAttempt::start(
    const std::optional<fs::path>& program) {
  std::optional<dev_t> device;
  std::vector<fs::path> places = {g_get_tmp_dir()};
  if (program) {
    struct stat program_stat {};
    if (::stat(program->c_str(), &program_stat) != 0)
      return std::unexpected(errno_text("cannot read " + program->string()));
    device = program_stat.st_dev;
    // The staged file and the backup are renamed and linked to the program: same file system.
    places.push_back(g_get_user_cache_dir());
    // A bare program name such as "app" has an empty parent path, which stands for the current
    // directory.
    places.push_back(program->parent_path().empty() ? fs::path(".") : program->parent_path());
  }
  bool created_any = false;
  for (auto& place : places) {
    std::string name = (place / (std::string(attempt_directory_prefix) + "XXXXXX")).string();
    if (g_mkdtemp_full(name.data(), 0700) == nullptr) continue;
    created_any = true;
    struct stat place_stat {};
    // With the program on device 2 and the temporary directory on device 1, the new directory is
    // removed again and the next place is tried. Without a program, any device will do.
    if (::stat(name.c_str(), &place_stat) == 0 && (!device || place_stat.st_dev == *device)) {
      int lock = lock_directory(name);
      if (lock >= 0) {
        std::shared_ptr<UpdateAttempt> attempt(new UpdateAttempt(name, lock));
        reached_step("attempt-started");
        return attempt;
      }
    }
    ::rmdir(name.c_str());
  }
  if (!created_any) return std::unexpected(std::string("failed to create temporary directory"));
  return std::unexpected(std::string("temp directory is not on the same mount point as the app"));
}

UpdateAttempt::UpdateAttempt(fs::path directory, int lock)
    : directory_(std::move(directory)), lock_(lock) {}

UpdateAttempt::~UpdateAttempt() {
  if (download_ >= 0) ::close(download_);
  std::error_code ignored;
  // Both files must be there for the directory to outlive the attempt; with just one of them
  // everything goes. The lock is released last, so the directory counts as running during the
  // cleanup.
  const bool noted = fs::exists(directory_ / installed_version_note, ignored) &&
                     fs::exists(directory_ / backup_file_name, ignored);
  if (noted)
    keep_only_backup(directory_);
  else
    fs::remove_all(directory_, ignored);
  ::close(lock_);
}

std::expected<void, std::string> UpdateAttempt::write_download(
    std::span<const std::uint8_t> piece) {
  const bool first = download_ < 0;
  if (first) {
    download_ = ::open(download_file().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (download_ < 0)
      return std::unexpected(errno_text("cannot create " + download_file().string()));
  }
  if (!shell::write_all(download_, piece))
    return std::unexpected(errno_text("cannot write the download"));
  if (first) reached_step("download-writing");
  return {};
}

std::expected<void, std::string> UpdateAttempt::finish_download() {
  // An empty body still leaves a file, for the checks that follow to refuse.
  if (download_ < 0) {
    if (auto made = write_download({}); !made) return made;
  }
  // The descriptor is forgotten even when close fails, so the destructor cannot close it a second
  // time.
  if (::close(std::exchange(download_, -1)) != 0)
    return std::unexpected(errno_text("cannot write the download"));
  reached_step("download-written");
  return {};
}

// Also true when the directory cannot be opened. On false the caller holds the lock through `lock`
// and must close it.
bool attempt_is_running(const fs::path& directory, int& lock) {
  lock = lock_directory(directory);
  return lock < 0;
}

void keep_only_backup(const fs::path& directory) {
  std::error_code error;
  for (auto& entry : fs::directory_iterator(directory, error)) {
    auto name = entry.path().filename();
    if (name == backup_file_name || name == installed_version_note) continue;
    std::error_code ignored;
    fs::remove_all(entry.path(), ignored);
  }
}

}  // namespace updater
