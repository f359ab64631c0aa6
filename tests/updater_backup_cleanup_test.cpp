// The start-up removal of the backups that earlier updates left.
#include <glib.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "support/test_files.h"
#include "updater/attempt.h"
#include "updater/backup_cleanup.h"
#include "updater/install.h"

namespace {

namespace fs = std::filesystem;
using test_files::read_file;
using test_files::write_file;

// Temporary and cache folders of this test process alone, so that a start-up clean-up of the
// temporary folder sees only this test's attempts.
const bool own_folders = test_files::use_own_temporary_folders("velto-cleanup-test");

// Each test works in its own temporary directory, which stands for the place where updates leave
// their backups and is removed with everything in it afterwards.
class UpdaterBackupCleanup : public testing::Test {
 protected:
  void SetUp() override {
    g_autofree char* made = g_dir_make_tmp("velto-backups-XXXXXX", nullptr);
    // Copies the path, since the buffer from GLib is freed when SetUp returns.
    place_ = made;
  }
  void TearDown() override { fs::remove_all(place_); }

  // Builds a backup directory holding a program and, if given, the version it was replaced by.
  // With nullopt the version file is left out.
  fs::path backup(const std::string& name, std::optional<std::string> version) {
    auto directory = place_ / name;
    fs::create_directories(directory);
    write_file(directory / "current_app.AppImage", "old program");
    if (version) write_file(directory / "installed-version", *version);
    return directory;
  }

  fs::path place_;
};

TEST_F(UpdaterBackupCleanup, RemovesTheBackupsOfUpdatesUpToTheRunningVersion) {
  struct Case {
    std::string name;
    std::optional<std::string> version;
    bool removed;
  };
  // Measured against the running 0.2.4: equal or lower versions go, with or without a leading v.
  // 0.2.5-rc.1 ranks above 0.2.4 and stays, as do backups with a missing or unreadable version and
  // names without the leading dot.
  const Case cases[] = {
      {".velto-update-same", "0.2.4", true},
      {".velto-update-older", "0.2.3", true},
      {".velto-update-v", "v0.2.4", true},
      {".velto-update-newer", "0.2.5", false},  // that version never came up
      {".velto-update-prerelease", "0.2.5-rc.1", false},
      {".velto-update-unnoted", std::nullopt, false},
      {".velto-update-garbled", "not a version", false},
      {"velto-update-other", "0.2.3", false},
  };
  for (auto& [name, version, removed] : cases) backup(name, version);
  // Neither a plain file nor a link with the backup name is followed or removed.
  write_file(place_ / ".velto-update-file", "x");
  // Its version 0.2.3 would qualify for removal, so only the link keeps it from being deleted.
  auto elsewhere = backup("elsewhere", "0.2.3");
  fs::create_directory_symlink(elsewhere, place_ / ".velto-update-link");

  // The three are same, older and v.
  EXPECT_EQ(updater::remove_earlier_backups("0.2.4", {place_}), 3u);
  for (auto& [name, version, removed] : cases)
    EXPECT_EQ(fs::exists(place_ / name), !removed) << name;
  EXPECT_TRUE(fs::exists(place_ / ".velto-update-file"));
  EXPECT_TRUE(fs::exists(elsewhere / "current_app.AppImage"));
  // A running version that cannot be parsed removes nothing.
  EXPECT_EQ(updater::remove_earlier_backups("not a version", {place_}), 0u);
}

TEST_F(UpdaterBackupCleanup, AnInstallsBackupGoesOnceItsVersionRuns) {
  auto program = place_ / "Velto.AppImage";
  write_file(program, read_file("/bin/true"));
  auto attempt = updater::UpdateAttempt::start(program);
  ASSERT_TRUE(attempt) << attempt.error();
  write_file((*attempt)->download_file(), read_file("/bin/false"));
  auto installed = updater::install_appimage(**attempt, program, (*attempt)->download_file(),
                                             "0.2.4", updater::max_update_bytes);
  ASSERT_TRUE(installed) << installed.error();
  attempt->reset();
  auto places = updater::backup_places(program);
  EXPECT_NE(std::find(places.begin(), places.end(), place_), places.end());
  // Still the old version (the new one did not come up): the backup stays.
  updater::remove_earlier_backups("0.2.3", places);
  EXPECT_TRUE(fs::exists(installed->backup));
  updater::remove_earlier_backups("0.2.4", places);
  EXPECT_FALSE(fs::exists(installed->backup.parent_path()));
}

// What earlier versions' interrupted updates left: each goes once it is over an hour old and no
// process has it open; an attempt folder goes as soon as no running process holds it.
TEST_F(UpdaterBackupCleanup, AStartRemovesWhatInterruptedUpdatesLeft) {
  auto program = place_ / "Velto.AppImage";
  write_file(program, "program");
  auto two_hours_ago = fs::file_time_type::clock::now() - std::chrono::hours(2);
  // Ages a file, or a folder and what it holds.
  auto age = [&](const fs::path& path) {
    if (fs::is_directory(path))
      for (auto& entry : fs::directory_iterator(path)) fs::last_write_time(entry, two_hours_ago);
    fs::last_write_time(path, two_hours_ago);
  };
  auto folder = [&](const std::string& name, const std::string& file) {
    fs::create_directories(place_ / name);
    write_file(place_ / name / file, "bytes");
    return place_ / name;
  };
  struct Case {
    fs::path path;
    bool old;
    bool removed;
  };
  std::vector<Case> cases = {
      {folder("velto-download-aaaaaa", "update.download"), true, true},
      {folder("velto-download-bbbbbb", "update.download"), false, false},
      {place_ / ".Velto.AppImage.new-aaaaaa", true, true},
      {place_ / ".Velto.AppImage.new-bbbbbb", false, false},
      {place_ / ".Other.AppImage.new-aaaaaa", true, false},  // not this program's
      {folder(".velto-update-aaaaaa", "current_app.AppImage"), true, true},
      {folder(".velto-update-bbbbbb", "current_app.AppImage"), false, false},
      {folder(".velto-update-attempt-aaaaaa", "update.download"), false, true},
  };
  write_file(place_ / ".Velto.AppImage.new-aaaaaa", "partial");
  write_file(place_ / ".Velto.AppImage.new-bbbbbb", "partial");
  write_file(place_ / ".Other.AppImage.new-aaaaaa", "partial");
  // An old download that a process still writes, and an attempt that its process still runs.
  auto in_use = folder("velto-download-cccccc", "update.download");
  int open_download = ::open((in_use / "update.download").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(open_download, 0);
  cases.push_back({in_use, true, false});
  auto running = updater::UpdateAttempt::start(program);
  ASSERT_TRUE(running) << running.error();
  write_file((*running)->download_file(), "arriving");
  cases.push_back({(*running)->directory(), true, false});
  for (auto& [path, old, removed] : cases)
    if (old) age(path);

  updater::remove_update_leftovers("0.2.3", {place_, g_get_tmp_dir()}, program);
  for (auto& [path, old, removed] : cases) EXPECT_EQ(fs::exists(path), !removed) << path.filename();
  EXPECT_TRUE(fs::exists(program));
  ::close(open_download);
}

}  // namespace
