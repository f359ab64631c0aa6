// The start-up removal of the backups that earlier updates left.
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_files.h"
#include "updater/backup_cleanup.h"
#include "updater/install.h"

namespace {

namespace fs = std::filesystem;
using test_files::read_file;
using test_files::write_file;

class UpdaterBackupCleanup : public testing::Test {
 protected:
  void SetUp() override {
    g_autofree char* made = g_dir_make_tmp("velto-backups-XXXXXX", nullptr);
    place_ = made;
  }
  void TearDown() override { fs::remove_all(place_); }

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
  auto elsewhere = backup("elsewhere", "0.2.3");
  fs::create_directory_symlink(elsewhere, place_ / ".velto-update-link");

  EXPECT_EQ(updater::remove_earlier_backups("0.2.4", {place_}), 3u);
  for (auto& [name, version, removed] : cases)
    EXPECT_EQ(fs::exists(place_ / name), !removed) << name;
  EXPECT_TRUE(fs::exists(place_ / ".velto-update-file"));
  EXPECT_TRUE(fs::exists(elsewhere / "current_app.AppImage"));
  EXPECT_EQ(updater::remove_earlier_backups("not a version", {place_}), 0u);
}

TEST_F(UpdaterBackupCleanup, AnInstallsBackupGoesOnceItsVersionRuns) {
  auto program = place_ / "Velto.AppImage";
  write_file(program, read_file("/bin/true"));
  auto download = place_ / "download";
  write_file(download, read_file("/bin/false"));
  auto installed = updater::install_appimage(program, download, "0.2.4", updater::max_update_bytes);
  ASSERT_TRUE(installed) << installed.error();
  auto places = updater::backup_places(program);
  EXPECT_NE(std::find(places.begin(), places.end(), place_), places.end());
  // Still the old version (the new one did not come up): the backup stays.
  updater::remove_earlier_backups("0.2.3", places);
  EXPECT_TRUE(fs::exists(installed->backup));
  updater::remove_earlier_backups("0.2.4", places);
  EXPECT_FALSE(fs::exists(installed->backup.parent_path()));
}

}  // namespace
