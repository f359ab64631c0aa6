// Packages (deb, rpm) handed to their installer with elevated rights, against stand-ins for
// pkexec, sudo and the password dialogs.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/environment.h"
#include "support/test_files.h"
#include "updater/install.h"

namespace {

namespace fs = std::filesystem;
using test_files::read_file;
using test_files::write_file;

// pkexec, the password dialogs and sudo cannot run in a test session (no polkit agent, no
// terminal): stand-ins on PATH note how they were called, so that the order of the attempts, the
// argument vectors and the password on standard input (never in an argument) can be checked.
class UpdaterPackageInstall : public testing::Test {
 protected:
  void SetUp() override {
    g_autofree char* made = g_dir_make_tmp("velto-package-XXXXXX", nullptr);
    directory_ = made;
    g_setenv("PATH", directory_.c_str(), TRUE);
  }
  void TearDown() override { fs::remove_all(directory_); }

  // A program that appends its arguments (and its standard input, when asked) to calls.log,
  // with the mode of the folder that holds its last argument.
  void stand_in(const std::string& name, int status, const std::string& output = "",
                bool reads_input = false) {
    auto log = (directory_ / "calls.log").string();
    std::string script = "#!/bin/sh\necho \"" + name + " $*\" >> '" + log + "'\n";
    script += "for last; do :; done\n";
    script +=
        "[ -f \"$last\" ] && echo \"folder-mode=$(/usr/bin/stat -c %a \"$(/usr/bin/dirname "
        "\"$last\")\")\" >> '" +
        log + "'\n";
    if (reads_input) script += "printf 'stdin=' >> '" + log + "'; /bin/cat >> '" + log + "'\n";
    if (!output.empty()) script += "printf '%s\\n' '" + output + "'\n";
    script += "exit " + std::to_string(status) + "\n";
    write_file(directory_ / name, script);
    fs::permissions(directory_ / name, static_cast<fs::perms>(0755));
  }

  // A sudo that notes how it was called, asks its askpass program (when set) for the password,
  // and notes what it reads on standard input.
  void stand_in_sudo(int status) {
    auto log = (directory_ / "calls.log").string();
    std::string script = "#!/bin/sh\necho \"sudo $*\" >> '" + log + "'\n";
    script += "if [ -n \"$SUDO_ASKPASS\" ]; then\n";
    script += "  answer=$(\"$SUDO_ASKPASS\" 'Password: ') || exit 1\n";
    script += "  echo \"askpass=$answer\" >> '" + log + "'\nfi\n";
    script +=
        "printf 'stdin=' >> '" + log + "'; /bin/cat >> '" + log + "'; echo >> '" + log + "'\n";
    script += "exit " + std::to_string(status) + "\n";
    write_file(directory_ / "sudo", script);
    fs::permissions(directory_ / "sudo", static_cast<fs::perms>(0755));
  }

  // Runs `work` with `text` waiting on this process's standard input, as a user's typing would.
  template <class Work>
  auto with_typed_input(const std::string& text, Work work) {
    int pipe_ends[2];
    EXPECT_EQ(::pipe(pipe_ends), 0);
    EXPECT_EQ(::write(pipe_ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(pipe_ends[1]);
    int saved = ::dup(0);
    ::dup2(pipe_ends[0], 0);
    ::close(pipe_ends[0]);
    auto result = work();
    ::dup2(saved, 0);
    ::close(saved);
    return result;
  }

  std::string calls() { return read_file(directory_ / "calls.log"); }

  fs::path download_of(const std::string& bytes) {
    auto download = directory_ / "download.bin";
    write_file(download, bytes);
    return download;
  }

  fs::path directory_;
  test_support::SavedEnvironment saved_path_{"PATH"};
};

const std::string deb_bytes = "!<arch>\ndebian-binary   ";
const std::string rpm_bytes = std::string("\xed\xab\xee\xdb", 4) + std::string(100, 'r');

TEST_F(UpdaterPackageInstall, PkexecFirstOnAPrivateCopy) {
  stand_in("pkexec", 0);
  stand_in("sudo", 0);
  ASSERT_TRUE(updater::install_deb(download_of(deb_bytes)));
  auto log = calls();
  EXPECT_EQ(log.rfind("pkexec dpkg -i /", 0), 0u) << log;
  EXPECT_NE(log.find("/package.deb\n"), std::string::npos) << log;
  EXPECT_NE(log.find("folder-mode=700\n"), std::string::npos) << log;
  EXPECT_EQ(log.find(directory_.string() + "/download.bin"), std::string::npos) << log;
  EXPECT_EQ(log.find("sudo"), std::string::npos) << log;
}

// The user's answer to pkexec is final: a dismissed or refused authorisation ends the attempt.
TEST_F(UpdaterPackageInstall, ADismissedPkexecEndsTheAttempt) {
  for (int status : {126, 127}) {
    fs::remove(directory_ / "calls.log");
    stand_in("pkexec", status);
    stand_in("zenity", 0, "secret word");
    stand_in("kdialog", 0, "secret word");
    stand_in_sudo(0);
    auto installed = updater::install_deb(download_of(deb_bytes));
    ASSERT_FALSE(installed) << status;
    EXPECT_EQ(installed.error(), updater::update_cancelled) << status;
    EXPECT_EQ(calls().rfind("pkexec dpkg -i /", 0), 0u) << calls();
    for (const char* other : {"zenity", "kdialog", "sudo"})
      EXPECT_EQ(calls().find(other), std::string::npos) << status << ": " << calls();
  }
}

// Where pkexec is absent, sudo asks for the password through a dialog of its own (-A), and never
// reads what the user types on the program's standard input.
TEST_F(UpdaterPackageInstall, WithoutPkexecSudoAsksThroughADialog) {
  struct Case {
    const char* name;
    const char* dialog;  // nullptr: none installed
    int dialog_status;
    int sudo_status;
    std::string error;  // empty: installed
  };
  const Case cases[] = {
      {"zenity", "zenity", 0, 0, ""},
      {"kdialog", "kdialog", 0, 0, ""},
      {"dialog dismissed", "zenity", 1, 0, std::string(updater::update_cancelled)},
      {"installer failed", "kdialog", 0, 1, "Failed to install .deb package"},
      {"no dialog", nullptr, 0, 0,
       "Authentication failed: neither pkexec nor a password dialog (zenity, kdialog) is "
       "installed"},
  };
  for (auto& [name, dialog, dialog_status, sudo_status, error] : cases) {
    for (auto& entry : fs::directory_iterator(directory_)) fs::remove(entry.path());
    if (dialog != nullptr) stand_in(dialog, dialog_status, "secret word");
    stand_in_sudo(sudo_status);
    auto installed = with_typed_input("typed on the terminal\n",
                                      [&] { return updater::install_deb(download_of(deb_bytes)); });
    auto log = calls();
    if (error.empty()) {
      EXPECT_TRUE(installed) << name << ": " << installed.error();
    } else {
      ASSERT_FALSE(installed) << name;
      EXPECT_EQ(installed.error(), error) << name;
    }
    if (dialog == nullptr) {
      EXPECT_EQ(log.find("sudo"), std::string::npos) << name << ": " << log;
      continue;
    }
    EXPECT_EQ(log.rfind("sudo -A dpkg -i /", 0), 0u) << name << ": " << log;
    EXPECT_NE(log.find("/package.deb\n"), std::string::npos) << name << ": " << log;
    EXPECT_NE(log.find(std::string(dialog) + " --password"), std::string::npos) << name << log;
    if (dialog_status == 0) {
      EXPECT_NE(log.find("askpass=secret word\n"), std::string::npos) << name << ": " << log;
      // The password reaches sudo only through the dialog's output, never as an argument.
      EXPECT_EQ(log.find("secret word"), log.find("askpass=secret word") + 8) << name << log;
    }
    EXPECT_EQ(log.find("typed on the terminal"), std::string::npos) << name << ": " << log;
  }
}

TEST_F(UpdaterPackageInstall, AnRpmGoesToRpm) {
  stand_in("pkexec", 0);
  ASSERT_TRUE(updater::install_rpm(download_of(rpm_bytes)));
  EXPECT_EQ(calls().rfind("pkexec rpm -U /", 0), 0u) << calls();
  EXPECT_NE(calls().find("/package.rpm\n"), std::string::npos) << calls();
}

TEST_F(UpdaterPackageInstall, AnInstallerThatRanAndFailedIsTheAnswer) {
  stand_in("pkexec", 1);  // dpkg ran as root and failed
  stand_in("zenity", 0, "secret word");
  stand_in("sudo", 0, "", true);
  auto installed = updater::install_deb(download_of(deb_bytes));
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "Failed to install .deb package");
  EXPECT_EQ(calls().find("zenity"), std::string::npos) << calls();
  EXPECT_EQ(calls().find("sudo"), std::string::npos) << calls();

  fs::remove(directory_ / "calls.log");
  installed = updater::install_rpm(download_of(rpm_bytes));
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "Failed to install package");
  EXPECT_EQ(calls().find("sudo"), std::string::npos) << calls();
}

TEST_F(UpdaterPackageInstall, OnlyPackagesOfTheirKindReachTheInstaller) {
  stand_in("pkexec", 0);
  const std::string short_rpm = std::string("\xed\xab\xee\xdb", 4) + std::string(92, 'x');
  const std::string deb = "!<arch>\ndebian-binary" + std::string(200, ' ');
  for (auto& bytes : {short_rpm, deb,
                      std::string("\x7f"
                                  "ELF",
                                  4)}) {
    auto installed = updater::install_rpm(download_of(bytes));
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "invalid updater binary format");
  }
  for (auto& bytes : {rpm_bytes, std::string("!<arch>\nother-member"), std::string()}) {
    auto installed = updater::install_deb(download_of(bytes));
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "invalid updater binary format");
  }
  EXPECT_FALSE(fs::exists(directory_ / "calls.log")) << calls();
}

TEST_F(UpdaterPackageInstall, InstallersOnPathDecideWhetherAPackageCanInstall) {
  using updater::PackageKind;
  struct Case {
    std::vector<std::string> programs;
    bool deb, rpm;
  };
  const Case cases[] = {
      {{}, false, false},
      {{"dpkg"}, false, false},
      {{"pkexec", "sudo"}, false, false},
      {{"dpkg", "pkexec"}, true, false},
      // sudo asks for the password through a dialog, never on the terminal.
      {{"dpkg", "sudo"}, false, false},
      {{"dpkg", "sudo", "zenity"}, true, false},
      {{"rpm", "sudo", "kdialog"}, false, true},
  };
  for (auto& [programs, deb, rpm] : cases) {
    for (auto& entry : fs::directory_iterator(directory_)) fs::remove(entry.path());
    for (auto& program : programs) stand_in(program, 0);
    EXPECT_EQ(updater::package_installer_available(PackageKind::deb), deb) << programs.size();
    EXPECT_EQ(updater::package_installer_available(PackageKind::rpm), rpm) << programs.size();
    EXPECT_TRUE(updater::package_installer_available(PackageKind::appimage));
  }
}

}  // namespace
