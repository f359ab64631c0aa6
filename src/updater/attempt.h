// One update attempt's private folder: the download, the new program file staged on the
// program's file system and the backup of the old one all live in it. The attempt's process
// holds a lock on the folder for as long as it runs (the kernel lets go of it when the process
// dies, however it dies), so that a later start can tell an abandoned attempt from one at work.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace updater {

// The attempt folders' names: `attempt_directory_prefix` and six random characters. They begin
// like the backup folders of earlier versions, so the backup rule finds both.
inline constexpr std::string_view attempt_directory_prefix = ".velto-update-attempt-";

class UpdateAttempt {
 public:
  // A fresh locked folder on the file system of `program` (in the temporary folder, the cache
  // folder or the program's folder, the first that is on it), or without a program in the
  // temporary folder.
  static std::expected<std::shared_ptr<UpdateAttempt>, std::string> start(
      const std::optional<std::filesystem::path>& program);
  // Removes what the attempt made, except a backup with its note, and lets go of the lock.
  ~UpdateAttempt();
  UpdateAttempt(const UpdateAttempt&) = delete;
  UpdateAttempt& operator=(const UpdateAttempt&) = delete;

  const std::filesystem::path& directory() const { return directory_; }
  std::filesystem::path download_file() const { return directory_ / "update.download"; }
  std::filesystem::path staged_file() const { return directory_ / "new.AppImage"; }

  // Appends to the download file (made on the first piece) and closes it.
  std::expected<void, std::string> write_download(std::span<const std::uint8_t> piece);
  std::expected<void, std::string> finish_download();

 private:
  UpdateAttempt(std::filesystem::path directory, int lock);
  std::filesystem::path directory_;
  int lock_ = -1;
  int download_ = -1;
};

// Whether a running process holds the lock of the attempt folder `directory`. When none does,
// the lock is taken and kept in `lock` (closed by the caller), so that nothing starts using the
// folder while it is removed.
bool attempt_is_running(const std::filesystem::path& directory, int& lock);

// Removes every entry of an attempt folder except its backup and the backup's note.
void keep_only_backup(const std::filesystem::path& directory);

// A named point of an update. Test builds can stop the process there (SIGSTOP) to show what a
// kill at that point leaves.
void reached_step(std::string_view step);

}  // namespace updater
