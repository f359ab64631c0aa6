// The process service's restart replaces the process with the program file: the AppImage when
// the program runs from one, else the program file as it was when the program started, also
// after an update has put a new file in its place.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "interface_names.h"
#include "shell/application.h"
#include "shell/early_libraries.h"
#include "shell/main_thread.h"
#include "shell/program_file.h"
#include "shell/services.h"

namespace {

TEST(ProcessService, RestartExecutesTheAppImageInPlace) {
  auto dir =
      std::filesystem::temp_directory_path() / ("velto-restart-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto program = dir / "Velto.AppImage";
  auto marker = dir / "restarted";
  std::ofstream(program) << "#!/bin/sh\necho \"pid $$\" > '" << marker.string() << "'\nexit 42\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("APPIMAGE", program.c_str(), 1);
    shell::set_main_thread();
    shell::Application app(shell::app_config(), shell::embedded_assets(), velto::page_names);
    auto service = shell::make_process_service();
    shell::Call call;
    call.command = "plugin:process|restart";
    call.operation = "restart";
    call.args = nlohmann::json::object();
    service->call(app, call, [](shell::CallResult) { ::_exit(3); });  // answered: exec failed
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 42);
  std::ifstream written(marker);
  std::string line;
  std::getline(written, line);
  // The same process, now running the program file.
  EXPECT_EQ(line, "pid " + std::to_string(child));
  std::filesystem::remove_all(dir);
}

// The restarted program starts as the first did: LD_PRELOAD as the program found it, not with
// the libraries it gave its engine processes (the new copy gives them again).
TEST(ProcessService, RestartGivesTheProgramLdPreloadAsItWasFound) {
  auto dir =
      std::filesystem::temp_directory_path() / ("velto-restart-env-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto program = dir / "Velto.AppImage";
  auto marker = dir / "restarted";
  std::ofstream(program) << "#!/bin/sh\nprintf '%s' \"${LD_PRELOAD--}\" > '" << marker.string()
                         << "'\nexit 42\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  // A library that exists, so that the shell starts without a complaint.
  auto inherited = shell::loaded_library_paths("libgio-2.0.so.0").at(0);
  for (std::optional<std::string> found :
       {std::optional<std::string>(), std::optional(inherited)}) {
    std::filesystem::remove(marker);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::setenv("APPIMAGE", program.c_str(), 1);
      if (found)
        ::setenv("LD_PRELOAD", found->c_str(), 1);
      else
        ::unsetenv("LD_PRELOAD");
      shell::preload_for_engine_processes("libglib-2.0.so.0");
      if (std::getenv("LD_PRELOAD") == nullptr) ::_exit(5);  // the engine's would get nothing
      shell::set_main_thread();
      shell::Application app(shell::app_config(), shell::embedded_assets(), velto::page_names);
      auto service = shell::make_process_service();
      shell::Call call;
      call.operation = "restart";
      call.args = nlohmann::json::object();
      service->call(app, call, [](shell::CallResult) { ::_exit(3); });
      ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 42);
    std::ifstream written(marker);
    std::string seen;
    std::getline(written, seen);
    EXPECT_EQ(seen, found.value_or("-"));
  }
  std::filesystem::remove_all(dir);
}

// As dpkg and rpm do: the new file is renamed over the running one, which the kernel then calls
// "<path> (deleted)". The restart must start the new file at the old path.
TEST(ProcessService, RestartRunsTheNewFileAfterAPackageUpdate) {
  auto dir =
      std::filesystem::temp_directory_path() / ("velto-updated-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto program = dir / "velto-desktop";
  std::filesystem::copy_file(VELTO_RESTART_PROBE, program);
  auto update = dir / ".velto-desktop.dpkg-new";
  auto marker = dir / "restarted";
  std::ofstream(update) << "#!/bin/sh\necho \"new $0\" > '" << marker.string() << "'\nexit 42\n";
  std::filesystem::permissions(update, std::filesystem::perms::owner_all);

  g_autoptr(GError) error = nullptr;
  g_autofree char* errors = nullptr;
  int status = 0;
  const char* argv[] = {program.c_str(), update.c_str(), nullptr};
  const char* envp[] = {nullptr};
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<char**>(argv), const_cast<char**>(envp),
                           G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr, &errors, &status,
                           &error))
      << error->message;
  ASSERT_TRUE(WIFEXITED(status)) << errors;
  EXPECT_EQ(WEXITSTATUS(status), 42) << errors;
  std::ifstream written(marker);
  std::string line;
  std::getline(written, line);
  EXPECT_EQ(line, "new " + program.string());
  std::filesystem::remove_all(dir);
}

// Recorded once, the program file stays what it was at start whatever the environment says
// later; without a record it is what the environment and the executable say now. (In a child:
// the record is the process's.)
TEST(ProgramFile, IsTheOneRecordedAtStart) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int failures = 0;
    auto expect = [&failures](bool held) { failures += held ? 0 : 1; };
    ::setenv("APPIMAGE", "/home/ana/Velto.AppImage", 1);
    auto before = shell::program_file();
    expect(before && before->appimage && before->path == "/home/ana/Velto.AppImage");
    shell::record_program_file();
    ::setenv("APPIMAGE", "/elsewhere/Other.AppImage", 1);
    auto now = shell::locate_program_file();
    expect(now && now->path == "/elsewhere/Other.AppImage");
    auto recorded = shell::program_file();
    expect(recorded && recorded->appimage && recorded->path == "/home/ana/Velto.AppImage");
    // A second record keeps the first.
    ::unsetenv("APPIMAGE");
    shell::record_program_file();
    recorded = shell::program_file();
    expect(recorded && recorded->path == "/home/ana/Velto.AppImage");
    ::_exit(failures);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "checks that failed in the child";
}

TEST(ProcessService, OtherOperationsAreNotProvided) {
  shell::set_main_thread();
  shell::Application app(shell::app_config(), shell::embedded_assets(), velto::page_names);
  auto service = shell::make_process_service();
  shell::Call call;
  call.operation = "exit";
  std::optional<shell::CallResult> answer;
  service->call(app, call, [&](shell::CallResult result) { answer = std::move(result); });
  ASSERT_TRUE(answer && !*answer);
  EXPECT_EQ(answer->error(), "command exit not found");
}

}  // namespace
