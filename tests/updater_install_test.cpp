// Replacing an AppImage program file with a verified download, on real files.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/test_files.h"
#include "updater/install.h"

namespace {

namespace fs = std::filesystem;
using test_files::read_file;
using test_files::write_file;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

const std::string old_program = std::string(
    "\x7f"
    "ELF old program",
    16);
const std::string new_program = std::string(
    "\x7f"
    "ELF new program, longer",
    24);

class UpdaterInstall : public testing::Test {
 protected:
  void SetUp() override {
    g_autofree char* made = g_dir_make_tmp("velto-install-XXXXXX", nullptr);
    directory_ = made;
    program_ = directory_ / "Velto.AppImage";
    write_file(program_, old_program);
    fs::permissions(program_, static_cast<fs::perms>(0751));
  }
  void TearDown() override {
    fs::remove_all(directory_);
    for (auto& backup : backups_) fs::remove_all(backup.parent_path());
  }

  // A gzip tar archive made by tar from the given files (name, content).
  std::string tar_gz(const std::vector<std::pair<std::string, std::string>>& files) {
    auto source = directory_ / "archive-source";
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
    return read_file(archive);
  }

  void expect_program_unchanged() {
    EXPECT_EQ(read_file(program_), old_program);
    EXPECT_EQ(mode_of(program_), 0751u);
  }

  fs::path directory_;
  fs::path program_;
  std::vector<fs::path> backups_;
};

TEST_F(UpdaterInstall, AnElfDownloadReplacesTheFileAndKeepsABackup) {
  auto installed = updater::install_appimage(program_, bytes_of(new_program));
  ASSERT_TRUE(installed) << installed.error();
  backups_.push_back(installed->backup);
  EXPECT_EQ(read_file(program_), new_program);
  EXPECT_EQ(mode_of(program_), 0751u);
  EXPECT_EQ(installed->backup.filename(), "current_app.AppImage");
  EXPECT_EQ(read_file(installed->backup), old_program);
  EXPECT_EQ(mode_of(installed->backup.parent_path()), 0700u);
}

TEST_F(UpdaterInstall, AGzipTarInstallsItsAppImageEntry) {
  auto archive = tar_gz({{"README", "read me"},
                         {"dir/Velto_0.2.4_amd64.AppImage", new_program},
                         {"other.AppImage", "second entry"}});
  auto installed = updater::install_appimage(program_, bytes_of(archive));
  ASSERT_TRUE(installed) << installed.error();
  backups_.push_back(installed->backup);
  EXPECT_EQ(read_file(program_), new_program);
  EXPECT_EQ(mode_of(program_), 0751u);
  EXPECT_EQ(read_file(installed->backup), old_program);
}

TEST_F(UpdaterInstall, RefusedDownloadsLeaveTheProgramFileAlone) {
  struct Case {
    std::string bytes;
    std::string error;
  };
  const Case cases[] = {
      {"#!/bin/sh\necho not an AppImage\n", "invalid updater binary format"},
      {"", "invalid updater binary format"},
      {"\x7f"
       "EL",
       "invalid updater binary format"},
      {"\x1f\x8b\x07 not deflate", "invalid updater binary format"},
      {tar_gz({{"README", "no program here"}, {"Velto.AppImage.sig", "sig"}}),
       "binary for the current target not found in the archive"},
      {std::string("\x1f\x8b\x08", 3) + "truncated gzip", "cannot read the update archive"},
  };
  for (auto& [bytes, error] : cases) {
    auto installed = updater::install_appimage(program_, bytes_of(bytes));
    ASSERT_FALSE(installed) << error;
    EXPECT_EQ(installed.error().substr(0, error.size()), error);
    expect_program_unchanged();
  }
  // Nothing was left behind beside the program file but the archive's own sources.
  for (auto& entry : fs::directory_iterator(directory_))
    EXPECT_NE(entry.path().filename().string().rfind(".velto-update-", 0), 0u) << entry.path();
}

TEST_F(UpdaterInstall, AFailedWriteRestoresTheProgramFile) {
  // Files may grow to 20 bytes only: moving the program aside works, writing the new one fails.
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  auto* previous_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = previous;
  small.rlim_cur = 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto installed = updater::install_appimage(program_, bytes_of(new_program));
  ::setrlimit(RLIMIT_FSIZE, &previous);
  ::signal(SIGXFSZ, previous_handler);
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().find("cannot write"), std::string::npos) << installed.error();
  expect_program_unchanged();
}

TEST_F(UpdaterInstall, AMissingProgramFileIsAnError) {
  auto installed = updater::install_appimage(directory_ / "gone.AppImage", bytes_of(new_program));
  ASSERT_FALSE(installed);
  EXPECT_FALSE(fs::exists(directory_ / "gone.AppImage"));
}

// pkexec, the password dialogs and sudo cannot run in a test session (no polkit agent, no
// terminal): stand-ins on PATH note how they were called, so that the order of the attempts, the
// argument vectors and the password on standard input (never in an argument) can be checked.
class UpdaterPackageInstall : public testing::Test {
 protected:
  void SetUp() override {
    g_autofree char* made = g_dir_make_tmp("velto-package-XXXXXX", nullptr);
    directory_ = made;
    saved_path_ = g_getenv("PATH");
    g_setenv("PATH", directory_.c_str(), TRUE);
  }
  void TearDown() override {
    g_setenv("PATH", saved_path_.c_str(), TRUE);
    fs::remove_all(directory_);
  }

  // A program that appends its arguments (and its standard input, when asked) to calls.log.
  void stand_in(const std::string& name, int status, const std::string& output = "",
                bool reads_input = false) {
    auto log = (directory_ / "calls.log").string();
    std::string script = "#!/bin/sh\necho \"" + name + " $*\" >> '" + log + "'\n";
    if (reads_input) script += "printf 'stdin=' >> '" + log + "'; /bin/cat >> '" + log + "'\n";
    if (!output.empty()) script += "printf '%s\\n' '" + output + "'\n";
    script += "exit " + std::to_string(status) + "\n";
    write_file(directory_ / name, script);
    fs::permissions(directory_ / name, static_cast<fs::perms>(0755));
  }

  std::string calls() { return read_file(directory_ / "calls.log"); }

  fs::path directory_;
  std::string saved_path_;
};

const std::string deb_bytes = "!<arch>\ndebian-binary   ";

TEST_F(UpdaterPackageInstall, PkexecFirst) {
  stand_in("pkexec", 0);
  stand_in("sudo", 0);
  ASSERT_TRUE(updater::install_deb(bytes_of(deb_bytes)));
  auto log = calls();
  EXPECT_EQ(log.rfind("pkexec dpkg -i /", 0), 0u) << log;
  EXPECT_NE(log.find("/package.deb\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("sudo"), std::string::npos) << log;
}

TEST_F(UpdaterPackageInstall, ThenSudoWithThePasswordOnItsInput) {
  stand_in("pkexec", 126);
  stand_in("zenity", 0, "secret word");
  stand_in("sudo", 0, "", /*reads_input=*/true);
  ASSERT_TRUE(updater::install_deb(bytes_of(deb_bytes)));
  auto log = calls();
  EXPECT_NE(log.find("zenity --password --title=Authentication Required --text=Enter your "
                     "password to install the update:\n"),
            std::string::npos)
      << log;
  auto sudo = log.find("sudo -S dpkg -i /");
  ASSERT_NE(sudo, std::string::npos) << log;
  EXPECT_NE(log.find("stdin=secret word\n", sudo), std::string::npos) << log;
  EXPECT_EQ(log.find("secret word", 0), log.find("stdin=secret word") + 6) << "only on stdin";
}

TEST_F(UpdaterPackageInstall, Failures) {
  struct Case {
    const char* name;
    bool kdialog;
    int sudo_status;
    std::string error;
    const char* sudo_call;
  };
  const Case cases[] = {
      {"no dialog, sudo refuses", false, 1, "Authentication failed or was cancelled",
       "sudo dpkg -i /"},
      {"kdialog, sudo refuses", true, 1, "Failed to install .deb package", "sudo -S dpkg -i /"},
  };
  for (auto& [name, kdialog, sudo_status, error, sudo_call] : cases) {
    fs::remove(directory_ / "calls.log");
    fs::remove(directory_ / "kdialog");
    stand_in("pkexec", 127);
    if (kdialog) stand_in("kdialog", 0, "pw");
    stand_in("sudo", sudo_status, "", kdialog);
    auto installed = updater::install_deb(bytes_of(deb_bytes));
    ASSERT_FALSE(installed) << name;
    EXPECT_EQ(installed.error(), error) << name;
    EXPECT_NE(calls().find(sudo_call), std::string::npos) << name << ": " << calls();
  }
  // An RPM goes to rpm -U.
  fs::remove(directory_ / "calls.log");
  stand_in("pkexec", 0);
  const std::string rpm = std::string("\xed\xab\xee\xdb", 4) + std::string(100, 'r');
  ASSERT_TRUE(updater::install_rpm(bytes_of(rpm)));
  EXPECT_EQ(calls().rfind("pkexec rpm -U /", 0), 0u) << calls();
  EXPECT_NE(calls().find("/package.rpm\n"), std::string::npos) << calls();
}

TEST(UpdaterPackage, RpmDownloadsMustCarryTheRpmSignature) {
  const std::string short_rpm = std::string("\xed\xab\xee\xdb", 4) + std::string(92, 'x');
  const std::string deb = "!<arch>\ndebian-binary" + std::string(200, ' ');
  for (auto& bytes : {short_rpm, deb}) {
    auto installed = updater::install_rpm(bytes_of(bytes));
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "invalid updater binary format");
  }
}

}  // namespace
