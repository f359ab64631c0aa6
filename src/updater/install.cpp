#include "updater/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

namespace updater {
namespace {

namespace fs = std::filesystem;

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

bool starts_with_bytes(std::span<const std::uint8_t> bytes,
                       std::initializer_list<std::uint8_t> magic) {
  return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// Writes the whole buffer to a new file at `path` with `mode`.
std::expected<void, std::string> write_new_file(const fs::path& path,
                                                std::span<const std::uint8_t> bytes, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno_text("cannot create " + path.string()));
  std::size_t written = 0;
  while (written < bytes.size()) {
    auto n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      auto error = errno_text("cannot write " + path.string());
      ::close(fd);
      ::unlink(path.c_str());
      return std::unexpected(error);
    }
    written += static_cast<std::size_t>(n);
  }
  // The umask does not apply to fchmod: the new file gets exactly the old bits.
  bool done = ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  auto error = errno_text("cannot finish " + path.string());
  if (::close(fd) != 0) done = false;
  if (!done) {
    ::unlink(path.c_str());
    return std::unexpected(error);
  }
  return {};
}

// A fresh private directory on the file system of `program`, for the backup: a rename only
// works within one file system.
std::expected<fs::path, std::string> make_backup_directory(const fs::path& program) {
  struct stat program_stat {};
  if (::stat(program.c_str(), &program_stat) != 0)
    return std::unexpected(errno_text("cannot read " + program.string()));
  std::vector<fs::path> places = {
      g_get_tmp_dir(), g_get_user_cache_dir(),
      program.parent_path().empty() ? fs::path(".") : program.parent_path()};
  bool created_any = false;
  for (auto& place : places) {
    std::string name = (place / ".velto-update-XXXXXX").string();
    if (g_mkdtemp_full(name.data(), 0700) == nullptr) continue;
    created_any = true;
    struct stat place_stat {};
    if (::stat(name.c_str(), &place_stat) == 0 && place_stat.st_dev == program_stat.st_dev)
      return fs::path(name);
    ::rmdir(name.c_str());
  }
  if (!created_any) return std::unexpected(std::string("failed to create temporary directory"));
  return std::unexpected(std::string("temp directory is not on the same mount point as the app"));
}

// Runs `argv` with `input` on its standard input (if any); true when it exits with status 0.
bool run_program(const std::vector<std::string>& argv, const std::string* input = nullptr,
                 std::string* output = nullptr) {
  g_autofree char* found = g_find_program_in_path(argv[0].c_str());
  if (found == nullptr) return false;
  std::vector<const char*> args;
  for (auto& argument : argv) args.push_back(argument.c_str());
  args.push_back(nullptr);
  int flags = G_SUBPROCESS_FLAGS_STDERR_SILENCE;
  flags |= input ? G_SUBPROCESS_FLAGS_STDIN_PIPE : G_SUBPROCESS_FLAGS_NONE;
  flags |= output ? G_SUBPROCESS_FLAGS_STDOUT_PIPE : G_SUBPROCESS_FLAGS_STDOUT_SILENCE;
  g_autoptr(GError) error = nullptr;
  g_autoptr(GSubprocess) process =
      g_subprocess_newv(args.data(), static_cast<GSubprocessFlags>(flags), &error);
  if (process == nullptr) return false;
  g_autoptr(GBytes) stdin_bytes = input ? g_bytes_new(input->data(), input->size()) : nullptr;
  g_autoptr(GBytes) stdout_bytes = nullptr;
  if (!g_subprocess_communicate(process, stdin_bytes, nullptr, output ? &stdout_bytes : nullptr,
                                nullptr, &error))
    return false;
  if (output && stdout_bytes) {
    gsize size = 0;
    auto* data = static_cast<const char*>(g_bytes_get_data(stdout_bytes, &size));
    output->assign(data, size);
  }
  return g_subprocess_get_if_exited(process) && g_subprocess_get_exit_status(process) == 0;
}

// The user's password from a desktop dialog, without its final newline.
std::optional<std::string> ask_password() {
  const std::string prompt = "Enter your password to install the update:";
  std::string password;
  if (run_program({"zenity", "--password", "--title=Authentication Required", "--text=" + prompt},
                  nullptr, &password) ||
      run_program({"kdialog", "--password", prompt}, nullptr, &password)) {
    while (!password.empty() && (password.back() == '\n' || password.back() == '\r'))
      password.pop_back();
    return password;
  }
  sodium_memzero(password.data(), password.size());
  return std::nullopt;
}

std::expected<void, std::string> install_package(std::span<const std::uint8_t> bytes,
                                                 const std::string& file_name,
                                                 const std::vector<std::string>& installer,
                                                 const std::string& install_failure) {
  g_autofree char* directory = g_dir_make_tmp("velto-update-XXXXXX", nullptr);
  if (directory == nullptr)
    return std::unexpected(std::string("failed to create temporary directory"));
  auto package = fs::path(directory) / file_name;
  auto remove_directory = [&] {
    std::error_code ignored;
    fs::remove_all(directory, ignored);
  };
  if (auto written = write_new_file(package, bytes, 0644); !written) {
    remove_directory();
    return std::unexpected(written.error());
  }
  auto with = [&](std::vector<std::string> prefix) {
    prefix.insert(prefix.end(), installer.begin(), installer.end());
    prefix.push_back(package.string());
    return prefix;
  };
  std::expected<void, std::string> result;
  if (!run_program(with({"pkexec"}))) {
    if (auto password = ask_password()) {
      std::string input = *password + "\n";
      bool installed = run_program(with({"sudo", "-S"}), &input);
      sodium_memzero(input.data(), input.size());
      sodium_memzero(password->data(), password->size());
      if (!installed) result = std::unexpected(install_failure);
    } else if (!run_program(with({"sudo"}))) {
      result = std::unexpected(std::string("Authentication failed or was cancelled"));
    }
  }
  remove_directory();
  return result;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> extract_appimage(
    std::span<const std::uint8_t> tar_gz) {
  std::unique_ptr<archive, ArchiveFree> reader(archive_read_new());
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), tar_gz.data(), tar_gz.size()) != ARCHIVE_OK)
    return std::unexpected("cannot read the update archive: " +
                           std::string(archive_error_string(reader.get())));
  archive_entry* entry = nullptr;
  while (true) {
    int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN)
      return std::unexpected("cannot read the update archive: " +
                             std::string(archive_error_string(reader.get())));
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr || archive_entry_filetype(entry) != AE_IFREG ||
        fs::path(name).extension() != ".AppImage")
      continue;
    std::vector<std::uint8_t> content;
    std::uint8_t block[64 * 1024];
    while (true) {
      auto n = archive_read_data(reader.get(), block, sizeof block);
      if (n < 0)
        return std::unexpected("cannot read the update archive: " +
                               std::string(archive_error_string(reader.get())));
      if (n == 0) break;
      content.insert(content.end(), block, block + n);
    }
    return content;
  }
  return std::unexpected(std::string("binary for the current target not found in the archive"));
}

std::expected<AppImageInstall, std::string> install_appimage(const fs::path& program,
                                                             std::span<const std::uint8_t> bytes) {
  const bool elf = starts_with_bytes(bytes, {0x7f, 'E', 'L', 'F'});
  const bool gzip = starts_with_bytes(bytes, {0x1f, 0x8b, 0x08});
  if (!elf && !gzip) return std::unexpected(std::string("invalid updater binary format"));

  // Unpack before touching the program file: a bad archive leaves it where it is.
  std::vector<std::uint8_t> unpacked;
  if (gzip) {
    auto content = extract_appimage(bytes);
    if (!content) return std::unexpected(content.error());
    unpacked = std::move(*content);
    bytes = unpacked;
  }

  auto directory = make_backup_directory(program);
  if (!directory) return std::unexpected(directory.error());
  struct stat program_stat {};
  if (::stat(program.c_str(), &program_stat) != 0)
    return std::unexpected(errno_text("cannot read " + program.string()));
  const mode_t mode = program_stat.st_mode & 07777;
  auto backup = *directory / "current_app.AppImage";
  if (::rename(program.c_str(), backup.c_str()) != 0) {
    auto error = errno_text("cannot move " + program.string() + " aside");
    ::rmdir(directory->c_str());
    return std::unexpected(error);
  }

  auto written = write_new_file(program, bytes, mode);
  if (!written) {
    if (::rename(backup.c_str(), program.c_str()) != 0)
      return std::unexpected(
          "failed to install the update and to restore the previous app, which was left at " +
          backup.string());
    ::rmdir(directory->c_str());
    return std::unexpected(written.error());
  }
  return AppImageInstall{backup};
}

std::expected<void, std::string> install_deb(std::span<const std::uint8_t> bytes) {
  return install_package(bytes, "package.deb", {"dpkg", "-i"}, "Failed to install .deb package");
}

std::expected<void, std::string> install_rpm(std::span<const std::uint8_t> bytes) {
  if (!starts_with_bytes(bytes, {0xed, 0xab, 0xee, 0xdb}) || bytes.size() <= 96)
    return std::unexpected(std::string("invalid updater binary format"));
  return install_package(bytes, "package.rpm", {"rpm", "-U"}, "Failed to install package");
}

}  // namespace updater
