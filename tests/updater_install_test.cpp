// Replacing an AppImage program file with a verified download, on real files, and installing a
// package through the system installer's stand-ins.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "support/test_files.h"
#include "updater/attempt.h"
#include "updater/backup_cleanup.h"
#include "updater/install.h"

namespace {

namespace fs = std::filesystem;
using test_files::read_file;
using test_files::write_file;

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

// Two real programs of this machine that tell themselves apart when run: the old one exits 0,
// the new one 1. The new one is long enough to be written in several pieces.
const std::string old_program = read_file("/bin/true") + "old";
const std::string new_program = read_file("/bin/false") + std::string(1u << 20, 'n');

// The exit status of running `program`, or -1 when it does not run.
int run_status(const fs::path& program) {
  const char* argv[] = {program.c_str(), nullptr};
  int status = 0;
  if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                    nullptr, nullptr, &status, nullptr))
    return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Temporary and cache folders of this test process alone, so that the backup folders a test looks
// at are its own while others run beside it.
const bool own_folders = test_files::use_own_temporary_folders("velto-install-test");

// The backup directories in the temporary and cache folders.
std::set<fs::path> backup_directories() {
  std::set<fs::path> found;
  for (const char* place : {g_get_tmp_dir(), g_get_user_cache_dir()}) {
    std::error_code error;
    for (auto& entry : fs::directory_iterator(place, error))
      if (entry.path().filename().string().starts_with(".velto-update-"))
        found.insert(entry.path());
  }
  return found;
}

class UpdaterInstall : public testing::Test {
 protected:
  void SetUp() override {
    g_autofree char* made = g_dir_make_tmp("velto-install-XXXXXX", nullptr);
    directory_ = made;
    program_ = directory_ / "Velto.AppImage";
    write_file(program_, old_program);
    fs::permissions(program_, static_cast<fs::perms>(0751));
    backups_before_ = backup_directories();
  }
  void TearDown() override {
    for (auto& mount : mounts_) ::umount2(mount.c_str(), MNT_DETACH);
    fs::remove_all(directory_);
    for (auto& backup : backup_directories())
      if (!backups_before_.contains(backup)) fs::remove_all(backup);
  }

  // A gzip tar archive made by tar from the given files (name, content).
  std::string tar_gz(const std::vector<std::pair<std::string, std::string>>& files) {
    auto source = directory_ / "archive-source";
    fs::remove_all(source);
    fs::create_directories(source);
    std::string names;
    for (auto& [name, content] : files) {
      fs::create_directories((source / name).parent_path());
      write_file(source / name, content);
      names += " '" + name + "'";
    }
    auto archive = directory_ / "update.tar.gz";
    auto command = "tar -czf '" + archive.string() + "' -C '" + source.string() + "'" + names;
    EXPECT_EQ(std::system(command.c_str()), 0);
    auto bytes = read_file(archive);
    fs::remove_all(source);
    fs::remove(archive);
    return bytes;
  }

  fs::path download_of(const std::string& bytes) {
    auto download = directory_ / "download";
    write_file(download, bytes);
    return download;
  }

  // A fresh attempt for the program file, holding `bytes` as its download.
  std::shared_ptr<updater::UpdateAttempt> attempt_with(const std::string& bytes) {
    auto attempt = updater::UpdateAttempt::start(program_);
    EXPECT_TRUE(attempt) << attempt.error();
    if (!attempt) return nullptr;
    write_file((*attempt)->download_file(), bytes);
    return *attempt;
  }

  std::expected<updater::AppImageInstall, std::string> install(
      const std::string& bytes, std::uint64_t max_program_bytes = updater::max_update_bytes) {
    auto attempt = attempt_with(bytes);
    if (!attempt) return std::unexpected(std::string("no attempt"));
    return updater::install_appimage(*attempt, program_, attempt->download_file(), "0.2.4",
                                     max_program_bytes);
  }

  void expect_program_unchanged() {
    EXPECT_EQ(read_file(program_), old_program);
    EXPECT_EQ(mode_of(program_), 0751u);
  }

  // Nothing left beside the program file but it and the download, and no new backup folder.
  void expect_no_leftovers() {
    for (auto& entry : fs::directory_iterator(program_.parent_path())) {
      auto name = entry.path().filename().string();
      EXPECT_TRUE(name == "Velto.AppImage" || name == "download") << entry.path();
    }
    EXPECT_EQ(backup_directories(), backups_before_);
  }

  // A fresh tmpfs holding the program file; false (and why) where mounting is not allowed.
  bool mount_program_folder(const std::string& options, std::string& why) {
    auto folder = directory_ / "mounted";
    fs::create_directories(folder);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      why = std::string("mounting a tmpfs is not allowed here: ") + std::strerror(errno);
      return false;
    }
    mounts_.push_back(folder);
    program_ = folder / "Velto.AppImage";
    write_file(program_, old_program);
    fs::permissions(program_, static_cast<fs::perms>(0751));
    return true;
  }

  fs::path directory_;
  fs::path program_;
  std::set<fs::path> backups_before_;
  std::vector<fs::path> mounts_;
};

std::string with_elf_machine(std::string program, std::uint16_t machine) {
  program[18] = static_cast<char>(machine & 0xff);
  program[19] = static_cast<char>(machine >> 8);
  return program;
}

TEST_F(UpdaterInstall, AnElfDownloadReplacesTheFileAndKeepsABackup) {
  auto installed = install(new_program);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_file(program_), new_program);
  EXPECT_EQ(mode_of(program_), 0751u);
  EXPECT_EQ(run_status(program_), 1);
  EXPECT_EQ(installed->backup.filename(), "current_app.AppImage");
  EXPECT_EQ(read_file(installed->backup), old_program);
  EXPECT_EQ(mode_of(installed->backup.parent_path()), 0700u);
  EXPECT_EQ(read_file(installed->backup.parent_path() / "installed-version"), "0.2.4");
}

TEST_F(UpdaterInstall, AGzipTarInstallsItsAppImageEntry) {
  auto archive = tar_gz({{"README", "read me"},
                         {"dir/Velto_0.2.4_amd64.AppImage", new_program},
                         {"other.AppImage", "second entry"}});
  auto installed = install(archive);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_file(program_), new_program);
  EXPECT_EQ(mode_of(program_), 0751u);
  EXPECT_EQ(read_file(installed->backup), old_program);
}

TEST_F(UpdaterInstall, RefusedDownloadsLeaveTheProgramFileAlone) {
  struct Case {
    std::string bytes;
    std::string error;
    std::uint64_t max_program_bytes = updater::max_update_bytes;
  };
  const std::string not_native = "invalid updater binary format";
  const Case cases[] = {
      {"#!/bin/sh\necho not an AppImage\n", "invalid updater binary format"},
      {"", "invalid updater binary format"},
      {"\x7f"
       "EL",
       "invalid updater binary format"},
      {"\x1f\x8b\x07 not deflate", "invalid updater binary format"},
      // ELF magic alone, another machine's program, a 32-bit one: none runs here.
      {std::string("\x7f"
                   "ELF new program, longer",
                   24),
       not_native},
      {with_elf_machine(new_program, 183), not_native},
      {[] {
         auto program = new_program;
         program[4] = 1;
         return program;
       }(),
       not_native},
      // A signed archive whose entry is empty or not a program.
      {tar_gz({{"Velto.AppImage", ""}}), not_native},
      {tar_gz({{"Velto.AppImage", "#!/bin/sh\nrm -rf ~\n"}}), not_native},
      {tar_gz({{"README", "no program here"}, {"Velto.AppImage.sig", "sig"}}),
       "binary for the current target not found in the archive"},
      {std::string("\x1f\x8b\x08", 3) + "truncated gzip", "cannot read the update archive"},
      // A small archive of a program over the limit: refused while it unpacks.
      {tar_gz({{"Velto.AppImage", new_program}}),
       "the program in the update archive is larger than 512 KiB", 512u << 10},
      {new_program, "the program in the update is larger than 512 KiB", 512u << 10},
  };
  for (auto& [bytes, error, max_program_bytes] : cases) {
    auto installed = install(bytes, max_program_bytes);
    ASSERT_FALSE(installed) << error;
    EXPECT_EQ(installed.error().substr(0, error.size()), error);
    expect_program_unchanged();
    expect_no_leftovers();
  }
}

TEST_F(UpdaterInstall, AFailedWriteLeavesTheProgramFile) {
  // Files may grow to 64 KiB only: the new file fails part way.
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  auto* previous_handler = ::signal(SIGXFSZ, SIG_IGN);
  auto attempt = attempt_with(new_program);
  ASSERT_TRUE(attempt);
  rlimit small = previous;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto installed = updater::install_appimage(*attempt, program_, attempt->download_file(), "0.2.4",
                                             updater::max_update_bytes);
  ::setrlimit(RLIMIT_FSIZE, &previous);
  ::signal(SIGXFSZ, previous_handler);
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().find("cannot write"), std::string::npos) << installed.error();
  attempt.reset();
  expect_program_unchanged();
  expect_no_leftovers();
}

TEST_F(UpdaterInstall, AFullDiskLeavesTheProgramFile) {
  std::string why;
  if (!mount_program_folder("size=512k", why)) GTEST_SKIP() << why;
  // The attempt is on the program's full file system, the download (for this test) elsewhere.
  auto attempt = updater::UpdateAttempt::start(program_);
  ASSERT_TRUE(attempt) << attempt.error();
  auto installed = updater::install_appimage(**attempt, program_, download_of(new_program), "0.2.4",
                                             updater::max_update_bytes);
  attempt->reset();
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().find("No space left on device"), std::string::npos)
      << installed.error();
  expect_program_unchanged();
  EXPECT_EQ(run_status(program_), 0);
  // Only the program is left on the full file system: the partial file and attempt folder went.
  std::vector<std::string> names;
  for (auto& entry : fs::directory_iterator(program_.parent_path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"Velto.AppImage"});
}

TEST_F(UpdaterInstall, AReadOnlyProgramFolderLeavesTheProgramFile) {
  std::string why;
  if (!mount_program_folder("size=4m", why)) GTEST_SKIP() << why;
  ASSERT_EQ(
      ::mount(nullptr, program_.parent_path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
      << std::strerror(errno);
  // The attempt's folder cannot be on the program's file system, which takes no new file.
  auto attempt = updater::UpdateAttempt::start(program_);
  ASSERT_FALSE(attempt);
  EXPECT_EQ(attempt.error(), "temp directory is not on the same mount point as the app");
  expect_program_unchanged();
  expect_no_leftovers();
}

TEST_F(UpdaterInstall, AMissingProgramFileIsAnError) {
  EXPECT_FALSE(updater::UpdateAttempt::start(directory_ / "gone.AppImage"));
  auto attempt = updater::UpdateAttempt::start(std::nullopt);
  ASSERT_TRUE(attempt) << attempt.error();
  auto installed =
      updater::install_appimage(**attempt, directory_ / "gone.AppImage", download_of(new_program),
                                "0.2.4", updater::max_update_bytes);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().rfind("cannot read ", 0), 0u) << installed.error();
  EXPECT_FALSE(fs::exists(directory_ / "gone.AppImage"));
}

// A kill at each named step of an update, from its download to its install (the test build
// stops the updating process there, then the test kills it): the program path holds the complete
// old or new program, and it runs, every time; and once a start has cleared what the attempt
// left, nothing remains but the backup the backup rule keeps.
TEST_F(UpdaterInstall, AKillAtAnyStepLeavesARunnableProgramAndNothingAfterAStart) {
  struct Step {
    const char* name;
    bool replaced;     // the new program is in place from this step on
    bool backup_kept;  // the next start, still the old version, keeps the backup
  };
  const Step steps[] = {{"attempt-started", false, false},  {"download-writing", false, false},
                        {"download-written", false, false}, {"new-file-writing", false, false},
                        {"new-file-written", false, false}, {"backup-kept", false, true},
                        {"program-replaced", true, false},  {"directory-synced", true, false}};
  const std::pair<const char*, std::string> downloads[] = {
      {"ELF", new_program}, {"archive", tar_gz({{"Velto.AppImage", new_program}})}};
  for (auto& [kind, bytes] : downloads) {
    for (auto& [step, replaced, backup_kept] : steps) {
      write_file(program_, old_program);
      fs::permissions(program_, static_cast<fs::perms>(0751));
      pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::setenv("VELTO_INSTALL_STOP_AT", step, 1);
        auto attempt = updater::UpdateAttempt::start(program_);
        if (!attempt) ::_exit(2);
        // The download arrives in pieces, as from the network.
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
        constexpr std::size_t piece = 64 * 1024;
        for (std::size_t at = 0; at < bytes.size(); at += piece)
          if (!(*attempt)->write_download({data + at, std::min(piece, bytes.size() - at)}))
            ::_exit(2);
        if (!(*attempt)->finish_download()) ::_exit(2);
        auto installed = updater::install_appimage(**attempt, program_, (*attempt)->download_file(),
                                                   "0.2.4", updater::max_update_bytes);
        ::_exit(installed ? 0 : 2);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
      ASSERT_TRUE(WIFSTOPPED(status)) << kind << ": the update never reached " << step;
      ::kill(child, SIGKILL);
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_EQ(read_file(program_), replaced ? new_program : old_program) << kind << " " << step;
      EXPECT_EQ(run_status(program_), replaced ? 1 : 0) << kind << " " << step;
      EXPECT_EQ(mode_of(program_), 0751u) << kind << " " << step;

      // The next start runs whichever version is in place.
      updater::remove_update_leftovers(replaced ? "0.2.4" : "0.2.3",
                                       updater::backup_places(program_), program_);
      std::vector<std::string> beside;
      for (auto& entry : fs::directory_iterator(program_.parent_path()))
        beside.push_back(entry.path().filename().string());
      EXPECT_EQ(beside, std::vector<std::string>{"Velto.AppImage"}) << kind << " " << step;
      auto backups = backup_directories();
      for (auto& before : backups_before_) backups.erase(before);
      ASSERT_EQ(backups.size(), backup_kept ? 1u : 0u) << kind << " " << step;
      for (auto& backup : backups) {
        std::set<std::string> kept;
        for (auto& entry : fs::directory_iterator(backup))
          kept.insert(entry.path().filename().string());
        EXPECT_EQ(kept, (std::set<std::string>{"current_app.AppImage", "installed-version"}))
            << kind << " " << step;
        EXPECT_EQ(read_file(backup / "current_app.AppImage"), old_program) << kind << " " << step;
        fs::remove_all(backup);
      }
    }
  }
}

}  // namespace
