// The autostart entry: where it goes, how its Exec line is quoted (read back the way desktops
// read it), what desktop-file-validate says of it, and switching it on and off.
#include "autostart.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "interface_names.h"
#include "shell/application.h"
#include "shell/main_thread.h"
#include "shell/program_file.h"
#include "support/environment.h"
#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;

using test_support::ScopedEnv;

// Gives a test its own folder for as long as the object lives: the constructor makes it and the
// destructor removes it with all it holds. path() is empty when the folder could not be made, so
// users check it first.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "velto-autostart-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in the buffer it is given. That is why the
    // pattern is a writable string, and why it holds the real folder name once the call has
    // succeeded.
    path_ = mkdtemp(pattern.data()) != nullptr ? fs::path(pattern) : fs::path();
  }
  ~TempDir() {
    std::error_code ignored;
    // An empty path means nothing was made, so nothing is removed. The error_code overload reports
    // a failure without throwing, which a destructor must not do.
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

const shell::AppIdentity& identity() { return shell::app_config().identity; }

// The arguments a desktop starts from an Exec value as a desktop file holds it: the key file's
// string unescaping, the quoting rules (which match the shell's for double quotes), then "%%".
std::vector<std::string> exec_arguments(const std::string& stored) {
  g_autoptr(GKeyFile) file = g_key_file_new();
  // The stored value goes in unchanged, because the reader is the one to undo its escapes. A
  // dollar sign stored as two backslashes and "$" is one backslash and "$" after the key file, and
  // a plain "$" after the shell's parsing.
  std::string text = "[Desktop Entry]\nExec=" + stored + "\n";
  EXPECT_TRUE(g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, nullptr));
  g_autofree gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
  EXPECT_NE(exec, nullptr);
  if (exec == nullptr) return {};
  g_auto(GStrv) argv = nullptr;
  EXPECT_TRUE(g_shell_parse_argv(exec, nullptr, &argv, nullptr)) << exec;
  std::vector<std::string> arguments;
  // A failed parse leaves argv null, so the loop tests the array itself before its first element.
  for (auto* argument = argv; argument && *argument; ++argument) {
    std::string plain;
    for (std::string_view rest = *argument; !rest.empty();) {
      // Each pair of percent signs becomes one and the reading goes on behind it, so "100%%d"
      // gives "100%d". A single percent sign is copied as it stands.
      if (rest.starts_with("%%")) {
        plain += '%';
        rest.remove_prefix(2);
      } else {
        plain += rest.front();
        rest.remove_prefix(1);
      }
    }
    arguments.push_back(plain);
  }
  return arguments;
}

// Each case is checked twice: against the exact stored text, and by reading that text back to the
// program and "--hidden". The second check shows that the quoting loses nothing, the first that a
// path without special characters, accented letters included, stays unquoted.
TEST(AutostartExec, QuotesWhatTheDesktopWouldSplitOrExpand) {
  struct Case {
    std::string program;
    std::string stored;
  };
  for (auto& [program, stored] : std::initializer_list<Case>{
           {"/usr/bin/velto-desktop", "/usr/bin/velto-desktop --hidden"},
           {"/home/ana/Apps/Velto.AppImage", "/home/ana/Apps/Velto.AppImage --hidden"},
           {"/home/ana/My Apps/Velto.AppImage", "\"/home/ana/My Apps/Velto.AppImage\" --hidden"},
           {"/home/ana/$HOME/Velto", "\"/home/ana/\\\\$HOME/Velto\" --hidden"},
           {"/home/ana/\"q\"/Velto", "\"/home/ana/\\\\\"q\\\\\"/Velto\" --hidden"},
           {"/home/ana/`id`;rm/Velto", "\"/home/ana/\\\\`id\\\\`;rm/Velto\" --hidden"},
           {"/home/ana/é/Velto", "/home/ana/é/Velto --hidden"},
       }) {
    auto exec = velto::autostart_exec(program);
    ASSERT_TRUE(exec) << program << ": " << exec.error();
    EXPECT_EQ(*exec, stored) << program;
    EXPECT_EQ(exec_arguments(*exec), (std::vector<std::string>{program, "--hidden"})) << program;
  }
}

// Desktops read "%%" and "\\" in the program path of an Exec key each their own way (GLib and
// systemd's autostart generator do not find the file): such paths are refused.
TEST(AutostartExec, RefusesPathsAnEntryCannotHold) {
  // One path for each reason to refuse: a newline, a tab, bytes that are not UTF-8, a percent
  // sign, a backslash and the DEL control character.
  for (std::string program :
       {std::string("/home/ana/a\nb/Velto"), std::string("/tmp/tab\there"),
        std::string("/tmp/\xff\xfe/Velto"), std::string("/home/ana/100%/Velto"),
        std::string("/home/ana/back\\slash/Velto"), std::string("/tmp/del\x7f/Velto")}) {
    auto exec = velto::autostart_exec(program);
    ASSERT_FALSE(exec) << program;
    EXPECT_TRUE(exec.error().starts_with("Velto cannot start with the session from "))
        << exec.error();
  }
}

TEST(AutostartPlace, FollowsXdgConfigHomeWhenItIsAbsolute) {
  // HOME is fixed for the whole test, so the fallback has a known answer and the first block shows
  // that an absolute XDG_CONFIG_HOME wins over it.
  ScopedEnv home("HOME", "/home/ana");
  {
    ScopedEnv config("XDG_CONFIG_HOME", "/srv/config");
    EXPECT_EQ(velto::autostart_directory().value(), fs::path("/srv/config/autostart"));
  }
  // A relative path, an empty text and no value at all lead to the same place, the .config folder
  // under HOME.
  for (std::optional<std::string> config :
       {std::optional<std::string>("relative/config"), std::optional<std::string>(""),
        std::optional<std::string>()}) {
    ScopedEnv set("XDG_CONFIG_HOME", config);
    EXPECT_EQ(velto::autostart_directory().value(), fs::path("/home/ana/.config/autostart"));
  }
}

TEST(AutostartPlace, StartsTheAppImageWhenThereIsOne) {
  {
    ScopedEnv appimage("APPIMAGE", "/home/ana/Velto.AppImage");
    auto file = shell::locate_program_file().value();
    EXPECT_EQ(file.path, fs::path("/home/ana/Velto.AppImage"));
    EXPECT_TRUE(file.appimage);
  }
  // The link names the running test binary, which is the expected answer when no AppImage counts.
  g_autofree char* self = g_file_read_link("/proc/self/exe", nullptr);
  // A relative APPIMAGE is treated like a missing one: the program's own path is returned and the
  // appimage flag stays false.
  for (std::optional<std::string> appimage :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("Velto.AppImage")}) {
    ScopedEnv set("APPIMAGE", appimage);
    auto file = shell::locate_program_file().value();
    EXPECT_EQ(file.path, fs::path(self));
    EXPECT_FALSE(file.appimage);
  }
}

// Points the configuration folder and the program path into a fresh folder, so the tests leave the
// user's own entries alone. The order of the members matters: dir_ comes first because the two
// variables are built from its path.
class AutostartFile : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running. With an empty path, the entry would
  // otherwise be looked for relative to the working directory.
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
  fs::path entry() const {
    return dir_.path() / "config/autostart" / (std::string(identity().identifier) + ".desktop");
  }
  TempDir dir_;
  // Nothing creates this folder beforehand, so enabling has to make both it and the autostart
  // folder inside.
  ScopedEnv config_{"XDG_CONFIG_HOME", (dir_.path() / "config").string()};
  // The space in the folder name forces the quoted form of the Exec line.
  ScopedEnv appimage_{"APPIMAGE", (dir_.path() / "My Apps/Velto.AppImage").string()};
};

TEST_F(AutostartFile, OnWritesAValidEntryAndOffRemovesIt) {
  ASSERT_TRUE(velto::enable_autostart(identity()));
  ASSERT_TRUE(fs::exists(entry()));
  struct stat info {};
  ASSERT_EQ(stat(entry().c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: the owner may write, everyone
  // may read.
  EXPECT_EQ(info.st_mode & 0777, 0644u);

  g_autoptr(GKeyFile) file = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(file, entry().c_str(), G_KEY_FILE_NONE, nullptr));
  auto value = [&](const char* key) {
    g_autofree gchar* text = g_key_file_get_string(file, "Desktop Entry", key, nullptr);
    // A missing key becomes an empty text, since a std::string cannot be built from a null
    // pointer.
    return std::string(text != nullptr ? text : "");
  };
  EXPECT_EQ(value("Type"), "Application");
  EXPECT_EQ(value("Name"), "Velto");
  EXPECT_EQ(value("Icon"), identity().identifier);
  // The raw value is needed here, as exec_arguments undoes the key file's escapes itself. Taking
  // the unescaped string would undo them twice.
  g_autofree gchar* raw_exec = g_key_file_get_value(file, "Desktop Entry", "Exec", nullptr);
  ASSERT_NE(raw_exec, nullptr);
  EXPECT_EQ(
      exec_arguments(raw_exec),
      (std::vector<std::string>{(dir_.path() / "My Apps/Velto.AppImage").string(), "--hidden"}));
  EXPECT_FALSE(g_key_file_has_key(file, "Desktop Entry", "Hidden", nullptr));
  // Once the program file is gone (uninstalled, moved), desktops skip the entry.
  EXPECT_EQ(value("TryExec"), (dir_.path() / "My Apps/Velto.AppImage").string());

  // Error output is joined to standard output, so the report holds whatever the tool prints on
  // either.
  std::string command = "desktop-file-validate '" + entry().string() + "' 2>&1";
  std::string report;
  // Stays at -1 if the pipe cannot be opened, so the check for zero below fails instead of passing
  // without a validation.
  int status = -1;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) report += buffer;
    status = pclose(pipe);
  }
  EXPECT_EQ(status, 0) << report;
  // An empty report is asked for as well, so a mere warning or hint with exit status zero also
  // fails the test.
  EXPECT_EQ(report, "");

  // On again replaces the entry in place, off removes it, and off again is no failure.
  ASSERT_TRUE(velto::enable_autostart(identity()));
  ASSERT_TRUE(velto::disable_autostart(identity()));
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_TRUE(velto::disable_autostart(identity()));
}

// The entry as GLib's desktop-entry reader and systemd's XDG autostart generator take it: both
// find the program file, or the entry is refused and nothing is written.
TEST_F(AutostartFile, DesktopsFindTheProgramOrTheEntryIsRefused) {
  struct Case {
    std::string folder;
    bool written;
  };
  for (auto& [folder, written] : std::initializer_list<Case>{
           {"plain", true},
           {"My Apps", true},
           {"$HOME", true},
           {"\"q\" 'a'", true},
           {"`id`;rm", true},
           {"é ü", true},
           {"100%", false},
           {"100%%d", false},
           {"back\\slash", false},
           {"tab\there", false},
       }) {
    auto program = dir_.path() / folder / "velto-desktop";
    fs::create_directories(program.parent_path());
    // A real executable has to stand at the path, because both readers look for the program before
    // they accept the entry.
    fs::copy_file("/bin/true", program, fs::copy_options::overwrite_existing);
    // Replaces the fixture's value for this one case.
    ScopedEnv appimage("APPIMAGE", program.string());
    auto enabled = velto::enable_autostart(identity());
    ASSERT_EQ(enabled.has_value(), written) << folder;
    if (!written) {
      EXPECT_NE(enabled.error().find(program.string()), std::string::npos) << enabled.error();
      // This holds only because every accepted case removes its entry at the end of its round.
      EXPECT_FALSE(fs::exists(entry())) << folder;
      continue;
    }
    // GLib returns null when it cannot find the program an entry names, so a result already shows
    // that the path was understood.
    g_autoptr(GDesktopAppInfo) info = g_desktop_app_info_new_from_filename(entry().c_str());
    ASSERT_NE(info, nullptr) << folder;
    g_auto(GStrv) argv = nullptr;
    ASSERT_TRUE(
        g_shell_parse_argv(g_app_info_get_commandline(G_APP_INFO(info)), nullptr, &argv, nullptr))
        << folder;
    EXPECT_EQ(argv[0], program.string()) << folder;

    auto units = dir_.path() / "units";
    // Units left from the previous case would be counted again below.
    fs::remove_all(units);
    fs::create_directories(units);
    std::string config_home = "XDG_CONFIG_HOME=" + (dir_.path() / "config").string();
    // A systemd generator takes three output folders, for normal, early and late units. All three
    // are the same here, so one listing finds the unit wherever it is put.
    const char* generator_argv[] = {
        "/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator", units.c_str(),
        units.c_str(), units.c_str(), nullptr};
    // This is the generator's whole environment. The missing system folder keeps the machine's own
    // autostart entries out, so at most the one entry under test yields a unit.
    const char* envp[] = {config_home.c_str(), "XDG_CONFIG_DIRS=/nonexistent", nullptr};
    g_autofree char* report = nullptr;
    int status = -1;
    g_autoptr(GError) error = nullptr;
    ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<char**>(generator_argv), const_cast<char**>(envp),
                             G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr, &report,
                             &status, &error))
        << error->message;
    // The unit is named after the entry (escaped); one is made when the program file is found.
    std::vector<std::string> made;
    for (auto& file : fs::directory_iterator(units))
      if (file.path().native().ends_with("@autostart.service"))
        made.push_back(file.path().filename());
    EXPECT_EQ(made.size(), 1u) << folder << ": " << report;
    ASSERT_TRUE(velto::disable_autostart(identity()));
  }
}

TEST_F(AutostartFile, AFolderThatCannotBeMadeIsAnError) {
  // A plain file named config stands where the parent folder belongs, so the autostart folder
  // cannot be created below it.
  test_files::write_file(dir_.path() / "config", "a file where the folder should be");
  auto written = velto::enable_autostart(identity());
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find("cannot create"), std::string::npos) << written.error();
}

// The service answers on the event loop, after the worker has done the file work.
TEST_F(AutostartFile, TheServiceSwitchesTheEntryFromThePage) {
  shell::set_main_thread();
  shell::Application app(shell::app_config(), shell::embedded_assets(), velto::page_names);
  ASSERT_TRUE(app.add_service(velto::make_autostart_service()));
  // Sends one operation as the page would and waits for its result. The callback writes to a local
  // variable, so the lambda must not return before the answer has arrived; it runs the event loop
  // until then, sleeping between events.
  auto call = [&](std::string operation) {
    std::optional<shell::CallResult> answer;
    shell::Call page_call;
    page_call.command = "plugin:autostart|" + operation;
    page_call.args = {{"path", (dir_.path() / "elsewhere.desktop").string()}};
    page_call.window_label = "main";
    app.dispatch(page_call, [&](shell::CallResult result) { answer = std::move(result); });
    while (!answer) g_main_context_iteration(nullptr, TRUE);
    return *answer;
  };
  auto on = call("enable");
  ASSERT_TRUE(on) << on.error();
  // Success carries a JSON null, not a missing value.
  EXPECT_EQ(*on, nullptr);
  EXPECT_TRUE(fs::exists(entry()));
  // A path from the page is never used.
  EXPECT_FALSE(fs::exists(dir_.path() / "elsewhere.desktop"));
  ASSERT_TRUE(call("disable"));
  EXPECT_FALSE(fs::exists(entry()));
  // An operation outside the permission list gets the refusal text as its answer through the same
  // callback.
  auto unknown = call("write");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Command plugin:autostart|write not allowed by ACL");
}

}  // namespace
