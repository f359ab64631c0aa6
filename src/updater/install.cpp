/*
 * Installs a downloaded update by one of two routes, which install_update picks from the package
 * kind. The AppImage route writes a complete new file in the attempt's folder, keeps the old
 * program as a backup and then renames the new file into place. The package route checks the
 * leading bytes, copies the file into a fresh private directory and runs the system installer
 * through pkexec or sudo. Errors travel upward as texts in std::expected. Both routes block on the
 * disk or on a child process, so install_update runs them on a worker thread.
 */
#include "updater/install.h"

#include "updater/attempt.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "shell/early_libraries.h"
#include "shell/file_descriptor.h"
#include "shell/try.h"
#include "shell/worker_thread.h"
#include "updater/quantity_text.h"

namespace updater {
namespace {

namespace fs = std::filesystem;
using shell::FileDescriptor;

// The piece buffers of this size are heap vectors, so a worker thread's stack need not hold 256
// KiB.
constexpr std::size_t copy_piece_bytes = 256 * 1024;
const std::string invalid_format = "invalid updater binary format";

// Reads errno when called, so it belongs directly after the failed system call.
std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// Lets unique_ptr release the reader on each return path of unpack_appimage; archive_read_free
// also closes an archive that is still open.
struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

std::expected<void, std::string> write_bytes(int fd, const std::uint8_t* data, std::size_t size,
                                             const fs::path& path) {
  if (!shell::write_all(fd, {data, size}))
    return std::unexpected(errno_text("cannot write " + path.string()));
  return {};
}

// Does one read, which may give fewer bytes than asked for; 0 means the end of the file. A read
// interrupted by a signal is repeated instead of being reported as a failure.
std::expected<std::size_t, std::string> read_some(int fd, std::uint8_t* data, std::size_t size,
                                                  const fs::path& path) {
  while (true) {
    auto n = ::read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_text("cannot read " + path.string()));
    return static_cast<std::size_t>(n);
  }
}

// Copies the whole of `from` into `to`, reporting the first piece written. Past `limit` bytes
// the copy stops with `too_large`.
std::expected<void, std::string> copy_content(int from, const fs::path& from_path, int to,
                                              const fs::path& to_path,
                                              std::uint64_t limit = UINT64_MAX,
                                              const std::string& too_large = {}) {
  std::vector<std::uint8_t> piece(copy_piece_bytes);
  bool first = true;
  std::uint64_t copied = 0;
  while (true) {
    auto n = VELTO_TRY(read_some(from, piece.data(), piece.size(), from_path));
    if (n == 0) return {};
    // The count is checked before the piece is written, so `to` never receives more than `limit`
    // bytes. With a limit of 600 KiB and full pieces of 256 KiB, the third piece brings the count
    // to 768 KiB and the copy stops with 512 KiB written. A file of exactly `limit` bytes passes.
    copied += n;
    if (copied > limit) return std::unexpected(too_large);
    VELTO_TRY(write_bytes(to, piece.data(), n, to_path));
    // std::exchange returns the old flag and clears it, so the step is reported once per copy, and
    // not at all for an empty source.
    if (std::exchange(first, false)) reached_step("new-file-writing");
  }
}

// Unpacks the first "*.AppImage" entry of the gzip tar at `from` into `to`.
std::expected<void, std::string> unpack_appimage(const fs::path& from, int to,
                                                 const fs::path& to_path, std::uint64_t limit) {
  std::unique_ptr<archive, ArchiveFree> reader(archive_read_new());
  // Only the gzip filter and the tar format are enabled, so libarchive's other decoders are not
  // tried on the download.
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  auto archive_error = [&] {
    // The text is null when libarchive has set no message, and a std::string must not be built
    // from null.
    const char* text = archive_error_string(reader.get());
    return std::unexpected("cannot read the update archive: " +
                           std::string(text ? text : "unknown error"));
  };
  if (archive_read_open_filename(reader.get(), from.c_str(), copy_piece_bytes) != ARCHIVE_OK)
    return archive_error();
  archive_entry* entry = nullptr;
  while (true) {
    int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    // libarchive's statuses fall as they get worse (OK 0, WARN -20, FAILED -25, FATAL -30), so an
    // entry that came with a mere warning is still read.
    if (status < ARCHIVE_WARN) return archive_error();
    const char* name = archive_entry_pathname(entry);
    // Directories and symbolic links are passed over even when their name ends in .AppImage. The
    // name is only compared and never used as a path to write to: the bytes go to the open
    // descriptor `to`, so an entry called ../x.AppImage cannot choose where it lands.
    if (name == nullptr || archive_entry_filetype(entry) != AE_IFREG ||
        fs::path(name).extension() != ".AppImage")
      continue;
    std::vector<std::uint8_t> piece(copy_piece_bytes);
    bool first = true;
    std::uint64_t unpacked = 0;
    while (true) {
      auto n = archive_read_data(reader.get(), piece.data(), piece.size());
      if (n < 0) return archive_error();
      // Returning at the end of the first match leaves later entries unread. An entry without data
      // also succeeds here; install_appimage then turns it away, because is_native_elf needs 64
      // bytes.
      if (n == 0) return {};
      // Counted as it unpacks: the size the entry's header claims may lie.
      unpacked += static_cast<std::uint64_t>(n);
      if (unpacked > limit)
        return std::unexpected("the program in the update archive is larger than " +
                               size_text(limit));
      VELTO_TRY(write_bytes(to, piece.data(), static_cast<std::size_t>(n), to_path));
      if (std::exchange(first, false)) reached_step("new-file-writing");
    }
  }
  return std::unexpected(std::string("binary for the current target not found in the archive"));
}

enum class DownloadKind { elf, gzip, other };

// Tells the form of the download from its first bytes, whatever its name. pread leaves the file
// offset at 0, which matters because copy_content then reads the same descriptor from its current
// position. A file shorter than four bytes is `other`.
DownloadKind sniff(int fd) {
  std::array<std::uint8_t, 4> lead{};
  if (::pread(fd, lead.data(), lead.size(), 0) != static_cast<ssize_t>(lead.size()))
    return DownloadKind::other;
  if (lead[0] == 0x7f && lead[1] == 'E' && lead[2] == 'L' && lead[3] == 'F')
    return DownloadKind::elf;
  // The gzip magic 1f 8b, followed by compression method 8, deflate.
  if (lead[0] == 0x1f && lead[1] == 0x8b && lead[2] == 0x08) return DownloadKind::gzip;
  return DownloadKind::other;
}

// An ELF executable header for this machine: 64-bit little-endian, the machine's e_machine.
bool is_native_elf(int fd) {
#if defined(__x86_64__)
  constexpr std::uint16_t machine = 62;
#elif defined(__aarch64__)
  constexpr std::uint16_t machine = 183;
#else
#error "no ELF machine number for this architecture"
#endif
  // A complete ELF64 header has 64 bytes, so a shorter file cannot be a program for this machine.
  // pread with offset 0 is needed because the writes have left the descriptor's offset at the end
  // of the file.
  std::array<std::uint8_t, 64> header{};
  if (::pread(fd, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size()))
    return false;
  const bool magic = header[0] == 0x7f && header[1] == 'E' && header[2] == 'L' && header[3] == 'F';
  const bool layout = header[4] == 2 /* 64-bit */ && header[5] == 1 /* little-endian */;
  // The fields are little-endian, low byte first: the bytes 3e 00 give 62, the number for x86-64.
  // DYN must be accepted beside EXEC because position-independent executables carry that type.
  const std::uint16_t type = header[16] | (header[17] << 8);
  const std::uint16_t found = header[18] | (header[19] << 8);
  return magic && layout && (type == 2 /* EXEC */ || type == 3 /* DYN */) && found == machine;
}

// Syncing a file does not cover its name in the folder; syncing the directory makes a new link or
// a rename durable. An empty path cannot be opened, so install_appimage passes "." for a program
// path without a folder.
std::expected<void, std::string> sync_directory(const fs::path& directory) {
  FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd || ::fsync(fd.get()) != 0)
    return std::unexpected(errno_text("cannot sync " + directory.string()));
  return {};
}

// Keeps the old program file as the backup: a second link to it, or a copy where links fail.
std::expected<void, std::string> keep_backup(const fs::path& program, const fs::path& backup,
                                             mode_t mode) {
  // A link shares the old file's inode, so it takes no second copy of the data and already has the
  // right mode. The later rename only moves the program's name to another inode and leaves the
  // backup's content alone. link() also fails when `backup` exists, and then the O_EXCL open below
  // fails too, so an existing backup is not overwritten.
  if (::link(program.c_str(), backup.c_str()) == 0) return sync_directory(backup.parent_path());
  FileDescriptor from(::open(program.c_str(), O_RDONLY | O_CLOEXEC));
  if (!from) return std::unexpected(errno_text("cannot read " + program.string()));
  FileDescriptor to(::open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!to) return std::unexpected(errno_text("cannot create " + backup.string()));
  if (auto copied = copy_content(from.get(), program, to.get(), backup); !copied) return copied;
  // The copy gets the program's mode only once its content is complete. The result of closing
  // counts as well, because some file systems report a failed write only then.
  if (::fchmod(to.get(), mode) != 0 || ::fsync(to.get()) != 0 || !to.close())
    return std::unexpected(errno_text("cannot finish " + backup.string()));
  return sync_directory(backup.parent_path());
}

// Writes exactly the bytes of `text`, with no newline added, and syncs them. Unlike the backup, a
// note that already exists is replaced.
std::expected<void, std::string> write_note(const fs::path& path, std::string_view text) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(errno_text("cannot create " + path.string()));
  VELTO_TRY(
      write_bytes(fd.get(), reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), path));
  if (::fsync(fd.get()) != 0 || !fd.close())
    return std::unexpected(errno_text("cannot finish " + path.string()));
  return {};
}

// Removes the files a stopped installation made, unless it was handed over.
struct Leftovers {
  // Clearing this list is the handover. Unlinking a path that does not exist fails without effect,
  // so a path may be listed before its file is made.
  std::vector<fs::path> files;
  ~Leftovers() {
    for (auto& file : files) ::unlink(file.c_str());
  }
};

// Removes a directory and what it holds, unless it was handed over.
struct LeftoverDirectory {
  // An empty path means that there is nothing to remove. The error_code overload keeps file-system
  // errors from being thrown out of the destructor.
  fs::path directory;
  ~LeftoverDirectory() {
    std::error_code ignored;
    if (!directory.empty()) fs::remove_all(directory, ignored);
  }
};

// ---- packages ----

// Runs `argv` with its standard input closed (so that nothing reads the terminal) and, when
// given, one extra environment variable. The exit status, or nothing when the program is not on
// PATH or could not start.
std::optional<int> run_program(const std::vector<std::string>& argv,
                               const std::pair<std::string, std::string>* variable = nullptr) {
  // `argv` must not be empty. The lookup only detects a missing program; the launcher searches
  // PATH again when it spawns argv[0].
  g_autofree char* found = g_find_program_in_path(argv[0].c_str());
  if (found == nullptr) return std::nullopt;
  // These pointers borrow from `argv`, which outlives the call; spawnv needs the list to end with
  // a null.
  std::vector<const char*> args;
  for (auto& argument : argv) args.push_back(argument.c_str());
  args.push_back(nullptr);
  // The program's output is discarded, so its exit status is all the caller learns.
  g_autoptr(GSubprocessLauncher) launcher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
      G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
      G_SUBPROCESS_FLAGS_STDERR_SILENCE));
  shell::give_inherited_preload(launcher);
  if (variable)
    g_subprocess_launcher_setenv(launcher, variable->first.c_str(), variable->second.c_str(), TRUE);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GSubprocess) process = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
  if (process == nullptr) return std::nullopt;
  // No input: the pipe closes at once.
  g_autoptr(GBytes) no_input = g_bytes_new(nullptr, 0);
  // Waits until the program ends, so the thread stays blocked for as long as a password dialog is
  // open.
  if (!g_subprocess_communicate(process, no_input, nullptr, nullptr, nullptr, &error))
    return std::nullopt;
  // A program ended by a signal has no exit status; -1 cannot be confused with a real one, which
  // lies between 0 and 255.
  if (!g_subprocess_get_if_exited(process)) return -1;
  return g_subprocess_get_exit_status(process);
}

// An askpass program for sudo -A in `directory`: it asks through zenity or kdialog and prints
// the password for sudo alone, so that it never passes through this process. A dismissed dialog
// leaves the `dismissed` file beside it. Nothing when neither dialog is installed.
std::optional<fs::path> write_askpass(const fs::path& directory, const fs::path& dismissed) {
  const std::string prompt = "Enter your password to install the update:";
  std::string ask;
  if (g_autofree char* zenity = g_find_program_in_path("zenity")) {
    // Paths and texts put into the script are shell-quoted, so that a space or a quote in them
    // stays part of one word for sh.
    g_autofree char* quoted = g_shell_quote(zenity);
    g_autofree char* text = g_shell_quote(("--text=" + prompt).c_str());
    ask = std::string(quoted) + " --password --title='Authentication Required' " + text;
  } else if (g_autofree char* kdialog = g_find_program_in_path("kdialog")) {
    g_autofree char* quoted = g_shell_quote(kdialog);
    g_autofree char* text = g_shell_quote(prompt.c_str());
    ask = std::string(quoted) + " --password " + text;
  } else {
    return std::nullopt;
  }
  g_autofree char* marker = g_shell_quote(dismissed.c_str());
  // What the dialog prints becomes the script's output, which sudo reads as the password. When the
  // dialog exits with a failure, `: >` creates the empty marker file and the script fails too.
  auto script = "#!/bin/sh\n" + ask + " || { : > " + marker + "; exit 1; }\n";
  auto path = directory / "askpass";
  // The owner's execute bit lets sudo run the script. It must be closed before that, because Linux
  // refuses to execute a file that is open for writing.
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700));
  if (!fd ||
      !write_bytes(fd.get(), reinterpret_cast<const std::uint8_t*>(script.data()), script.size(),
                   path) ||
      !fd.close())
    return std::nullopt;
  return path;
}

// Compares raw bytes, and a short read counts as no match. `min_size` lets a caller also demand
// room for a header longer than `magic`.
bool starts_with_bytes(const fs::path& file, std::string_view magic, std::uintmax_t min_size) {
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0 || static_cast<std::uintmax_t>(info.st_size) < min_size)
    return false;
  std::string lead(magic.size(), '\0');
  return ::pread(fd.get(), lead.data(), lead.size(), 0) == static_cast<ssize_t>(lead.size()) &&
         lead == magic;
}

bool on_path(const char* program) {
  g_autofree char* found = g_find_program_in_path(program);
  return found != nullptr;
}

// pkexec's own statuses when it did not run the program: the dialog was dismissed (126) or the
// user was not authorised (127).
bool pkexec_did_not_run(int status) { return status == 126 || status == 127; }

// `installer` is the command without the package path, and `install_failure` is the error for an
// installer that failed or did not start. The call must wait for the installer, because `cleanup`
// deletes the package copy on return.
std::expected<void, std::string> install_package(const fs::path& download,
                                                 const std::string& file_name,
                                                 const std::vector<std::string>& installer,
                                                 const std::string& install_failure) {
  // The root installer reads the package from a directory that only this user can change,
  // made beside the download so that it belongs to the same attempt.
  auto place = download.parent_path().empty() ? fs::path(".") : download.parent_path();
  // g_mkdtemp_full replaces the X characters in place, so the string holds the real name only
  // after the call.
  std::string directory = (place / "package-XXXXXX").string();
  if (g_mkdtemp_full(directory.data(), 0700) == nullptr)
    return std::unexpected(std::string("failed to create temporary directory"));
  // Armed only once the directory exists; it removes the package copy, the askpass script and the
  // marker together on each return below.
  LeftoverDirectory cleanup{directory};
  auto package = fs::path(directory) / file_name;
  {
    // This scope closes both files before the installer starts.
    FileDescriptor from(::open(download.c_str(), O_RDONLY | O_CLOEXEC));
    if (!from) return std::unexpected(errno_text("cannot read " + download.string()));
    FileDescriptor to(::open(package.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!to) return std::unexpected(errno_text("cannot create " + package.string()));
    if (auto copied = copy_content(from.get(), download, to.get(), package, max_update_bytes,
                                   "the package is larger than " + size_text(max_update_bytes));
        !copied)
      return copied;
    // The copy becomes readable to others only when it is complete, and the 0700 directory around
    // it still keeps other ordinary users out.
    if (::fchmod(to.get(), 0644) != 0 || ::fsync(to.get()) != 0 || !to.close())
      return std::unexpected(errno_text("cannot finish " + package.string()));
  }
  // Puts the parts in order, for example: pkexec dpkg -i <directory>/package.deb.
  auto with = [&](std::vector<std::string> prefix) {
    prefix.insert(prefix.end(), installer.begin(), installer.end());
    prefix.push_back(package.string());
    return prefix;
  };
  // The user's answer is final: where pkexec runs, whatever it answers ends the attempt.
  if (on_path("pkexec")) {
    auto status = run_program(with({"pkexec"}));
    // 126 or 127 is a cancellation and 0 a success. Any other status, or none because pkexec could
    // not start, is an install failure, and sudo is not tried after it.
    if (status && pkexec_did_not_run(*status))
      return std::unexpected(std::string(update_cancelled));
    if (status == 0) return {};
    return std::unexpected(install_failure);
  }
  // Without pkexec, sudo asks through a desktop dialog (-A), never on a terminal.
  auto dismissed = fs::path(directory) / "dismissed";
  auto askpass = write_askpass(directory, dismissed);
  if (!askpass)
    return std::unexpected(std::string(
        "Authentication failed: neither pkexec nor a password dialog (zenity, kdialog) is "
        "installed"));
  const std::pair<std::string, std::string> variable{"SUDO_ASKPASS", askpass->string()};
  auto status = run_program(with({"sudo", "-A"}), &variable);
  if (status == 0) return {};
  // sudo's exit status alone does not tell a dismissed dialog from a failed installer, so the
  // marker decides. It is looked at only after the success check, so a dismissed dialog does not
  // turn a completed installation into a cancelled one.
  if (fs::exists(dismissed)) return std::unexpected(std::string(update_cancelled));
  return std::unexpected(install_failure);
}

}  // namespace

std::expected<AppImageInstall, std::string> install_appimage(const UpdateAttempt& attempt,
                                                             const fs::path& program,
                                                             const fs::path& download,
                                                             std::string_view installed_version,
                                                             std::uint64_t max_program_bytes) {
  FileDescriptor source(::open(download.c_str(), O_RDONLY | O_CLOEXEC));
  if (!source) return std::unexpected(errno_text("cannot read " + download.string()));
  // The form is settled before anything is created, so an unsupported download leaves no files
  // behind.
  const auto kind = sniff(source.get());
  if (kind == DownloadKind::other) return std::unexpected(invalid_format);

  struct stat program_stat {};
  if (::stat(program.c_str(), &program_stat) != 0)
    return std::unexpected(errno_text("cannot read " + program.string()));
  // 07777 takes the set-user-ID, set-group-ID and sticky bits along with the nine permission bits.
  const mode_t mode = program_stat.st_mode & 07777;
  // The staged file is renamed over the program and the backup linked to it: one file system.
  struct stat attempt_stat {};
  // Tested up front because rename() fails across file systems, and would do so only after the
  // whole new file had been written.
  if (::stat(attempt.directory().c_str(), &attempt_stat) != 0 ||
      attempt_stat.st_dev != program_stat.st_dev)
    return std::unexpected(std::string("temp directory is not on the same mount point as the app"));

  // The new file is complete, synced and checked on the program's file system before anything
  // changes.
  auto staged = attempt.staged_file();
  auto backup = attempt.directory() / backup_file_name;
  auto note = attempt.directory() / installed_version_note;
  // Opened for reading too, because is_native_elf reads the header back through this descriptor.
  // Mode 0600 keeps the file from being executed while it is incomplete.
  FileDescriptor target(::open(staged.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!target) return std::unexpected(errno_text("cannot create " + staged.string()));
  // Listed only after O_EXCL has created the file, so a staged file that was already there is not
  // removed.
  Leftovers leftovers{{staged}};
  VELTO_TRY(
      kind == DownloadKind::elf
          ? copy_content(source.get(), download, target.get(), staged, max_program_bytes,
                         "the program in the update is larger than " + size_text(max_program_bytes))
          : unpack_appimage(download, target.get(), staged, max_program_bytes));
  // The umask does not apply to fchmod: the new file gets exactly the old bits.
  if (::fchmod(target.get(), mode) != 0 || ::fsync(target.get()) != 0)
    return std::unexpected(errno_text("cannot finish " + staged.string()));
  // Until now sniff has seen only the ELF magic or the start of a gzip stream. The class and
  // machine are checked here, on the bytes that were really written.
  if (!is_native_elf(target.get())) return std::unexpected(invalid_format);
  // Closed before the rename, because a new program started while this descriptor was open for
  // writing would be refused by the kernel.
  if (!target.close()) return std::unexpected(errno_text("cannot finish " + staged.string()));
  reached_step("new-file-written");

  // Listed first, so that a half-written copy is removed as well. The backup must be made before
  // the rename, which takes the program's name away from the old file.
  leftovers.files.push_back(backup);
  VELTO_TRY(keep_backup(program, backup, mode));
  leftovers.files.push_back(note);
  VELTO_TRY(write_note(note, installed_version));
  reached_step("backup-kept");

  // A process still running the old program keeps its inode, so its file can be replaced under it,
  // whereas writing into that file would be refused.
  if (::rename(staged.c_str(), program.c_str()) != 0)
    return std::unexpected(errno_text("cannot replace " + program.string()));
  // From here on the backup and its note must stay, and the staged name no longer exists.
  leftovers.files.clear();
  reached_step("program-replaced");
  // The rename is done; a failed sync of the directory cannot undo it, only delay it.
  (void)sync_directory(program.parent_path().empty() ? fs::path(".") : program.parent_path());
  reached_step("directory-synced");
  return AppImageInstall{backup};
}

std::expected<void, std::string> install_deb(const fs::path& download) {
  // A Debian package is an ar archive whose first member is named debian-binary. That name
  // directly follows the 8-byte ar magic, so one comparison of 21 bytes covers both.
  if (!starts_with_bytes(download, "!<arch>\ndebian-binary", 0))
    return std::unexpected(invalid_format);
  return install_package(download, "package.deb", {"dpkg", "-i"}, "Failed to install .deb package");
}

std::expected<void, std::string> install_rpm(const fs::path& download) {
  // These four bytes open the 96-byte lead of an RPM file; 97 demands at least one byte after it.
  if (!starts_with_bytes(download, "\xed\xab\xee\xdb", 97)) return std::unexpected(invalid_format);
  return install_package(download, "package.rpm", {"rpm", "-U"}, "Failed to install package");
}

// Mirrors the routes of install_package, so the two must change together; otherwise can_install
// would accept a machine on which the installation cannot start.
bool package_installer_available(PackageKind kind) {
  if (kind != PackageKind::deb && kind != PackageKind::rpm) return true;
  const bool elevation =
      on_path("pkexec") || (on_path("sudo") && (on_path("zenity") || on_path("kdialog")));
  return elevation && on_path(kind == PackageKind::deb ? "dpkg" : "rpm");
}

bool can_install(const UpdaterOptions& options) {
  if (!options.package_kind) return false;
  switch (*options.package_kind) {
    case PackageKind::appimage:
      // The callback may be unset or may answer nothing; both mean that no program file is known.
      return options.program_path && options.program_path().has_value();
    case PackageKind::deb:
    case PackageKind::rpm:
      return package_installer_available(*options.package_kind);
    case PackageKind::msi:
    case PackageKind::nsis:
      return false;
  }
  // Reached only by a value outside the listed kinds. Without a default case, the compiler can
  // warn when a new kind is not handled.
  return false;
}

void install_update(const UpdaterOptions& options, const Update& update,
                    std::shared_ptr<const DownloadedFile> file, Done<void> done) {
  auto kind = options.package_kind;
  if (kind == PackageKind::deb || kind == PackageKind::rpm) {
    // The lambda shares ownership of `file`, so the download object lives until the installer is
    // done, even if the caller drops its own pointer.
    return shell::run_in_thread<void>(
        [file, kind]() {
          return kind == PackageKind::deb ? install_deb(file->path()) : install_rpm(file->path());
        },
        std::move(done));
  }
  // Asked on the calling thread, before any worker starts; the worker gets the resulting path by
  // value.
  auto program = options.program_path ? options.program_path() : std::nullopt;
  if (!program)
    return done(std::unexpected(std::string("Failed to determine updater package extract path.")));
  // The limit and the version are copied because `options` and `update` are references that may be
  // gone when the worker runs. The download limit also bounds the unpacked program, so a small
  // archive cannot expand beyond it.
  shell::run_in_thread<void>(
      [file, path = *program, limit = options.max_download_bytes,
       version = update.manifest.version]() -> std::expected<void, std::string> {
        VELTO_TRY(install_appimage(file->attempt(), path, file->path(), version, limit));
        return {};
      },
      std::move(done));
}

}  // namespace updater
