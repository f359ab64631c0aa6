// The application's own contracts: its private data folder, and one answer per call whatever
// the handler does, from any thread.
#include "shell/application.h"
#include "interface_names.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "shell/main_thread.h"

namespace {

// Runs `body` in a child process (GLib reads the user folders once per process) and answers its
// exit status.
template <class Body>
int in_child(Body body) {
  pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A folder whose permissions cannot be made private is no private data folder. (/proc/1 exists
// and refuses chmod even to root.)
TEST(ApplicationDataDirectory, RefusesAFolderItCannotMakePrivate) {
  int status = in_child([] {
    ::setenv("XDG_DATA_HOME", "/proc", 1);
    shell::AppConfig config = shell::app_config();
    config.identity.identifier = "1";
    shell::Application app(config, shell::embedded_assets(), velto::page_names);
    auto folder = app.data_directory();
    if (folder) return 1;
    return folder.error().find("/proc/1") != std::string::npos ? 0 : 2;
  });
  EXPECT_EQ(status, 0) << "1: accepted, 2: the error does not name the folder";
}

TEST(ApplicationDataDirectory, IsMadeForTheOwnerOnly) {
  auto home = std::filesystem::path(g_get_tmp_dir()) / ("velto-data-" + std::to_string(getpid()));
  int status = in_child([&home] {
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    shell::Application app(shell::app_config(), shell::embedded_assets(), velto::page_names);
    auto folder = app.data_directory();
    if (!folder) return 1;
    struct stat info {};
    if (::stat(folder->c_str(), &info) != 0) return 2;
    return (info.st_mode & 0777) == 0700 ? 0 : 3;
  });
  std::filesystem::remove_all(home);
  EXPECT_EQ(status, 0);
}

// A handler that answers from several threads at once: the page still gets one answer.
TEST(ApplicationDispatch, AnswersOnceWhicheverThreadsAnswer) {
  shell::set_main_thread();
  shell::Application app(shell::app_config(), shell::embedded_assets(), velto::page_names);
  static constexpr std::string_view names[] = {"answer_from_threads"};
  static constexpr std::string_view windows[] = {"main"};
  constexpr int answering_threads = 8;
  app.set_command_handler({names, windows},
                          [](shell::Application&, const shell::Call&, shell::Reply& reply) {
                            std::vector<std::thread> threads;
                            for (int i = 0; i < answering_threads; ++i)
                              threads.emplace_back([reply, i] { reply(nlohmann::json(i)); });
                            for (auto& thread : threads) thread.join();
                            return true;
                          });
  std::atomic<int> answers = 0;
  shell::Call call;
  call.command = "answer_from_threads";
  call.args = nlohmann::json::object();
  call.window_label = "main";
  app.dispatch(std::move(call), [&answers](shell::CallResult) { ++answers; });
  EXPECT_EQ(answers.load(), 1);
}

}  // namespace
