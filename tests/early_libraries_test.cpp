// The libraries the engine's processes load first: which paths are found for the names the build
// gives, what LD_PRELOAD the engine's processes then start with, and that every other program
// this one starts (through GIO's launcher and app launch context, or an exec) gets LD_PRELOAD
// back as the program found it. The real GIO spawns a real shell that prints what it got.
#include "shell/early_libraries.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

struct PreloadCase {
  const char* name;
  std::optional<std::string_view> inherited;
  std::vector<std::string> paths;
  std::string expected;
};

TEST(EarlyLibraries, EnginePreloadKeepsWhatWasInheritedFirst) {
  const PreloadCase cases[] = {
      {"nothing", std::nullopt, {}, ""},
      {"ours alone", std::nullopt, {"/lib/a.so.1"}, "/lib/a.so.1"},
      {"two of ours in order",
       std::nullopt,
       {"/lib/a.so.1", "/lib/b.so.2"},
       "/lib/a.so.1:/lib/b.so.2"},
      {"an empty inherited value", "", {"/lib/a.so.1"}, "/lib/a.so.1"},
      {"inherited first", "/opt/overlay.so", {"/lib/a.so.1"}, "/opt/overlay.so:/lib/a.so.1"},
      {"inherited, nothing of ours", "/opt/overlay.so", {}, "/opt/overlay.so"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::engine_preload(c.inherited, c.paths), c.expected) << c.name;
}

TEST(EarlyLibraries, FindsTheLoadedPathsOfTheNamedLibrariesInTheirOrder) {
  // GIO's and GLib's libraries are loaded in this test; the third name is not.
  auto paths =
      shell::loaded_library_paths("libgio-2.0.so.0:libglib-2.0.so.0::libnot-loaded-here.so.7");
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(std::filesystem::path(paths[0]).filename(), "libgio-2.0.so.0");
  EXPECT_EQ(std::filesystem::path(paths[1]).filename(), "libglib-2.0.so.0");
  for (auto& path : paths) {
    EXPECT_TRUE(std::filesystem::path(path).is_absolute()) << path;
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
  }
  EXPECT_TRUE(shell::loaded_library_paths("").empty());
  EXPECT_TRUE(shell::loaded_library_paths("libnot-loaded-here.so.7").empty());
}

// LD_PRELOAD in a program started through GIO's launcher, with or without the inherited value
// given back: "-" when it had none.
std::string preload_seen_by_child(bool give_back) {
  g_autoptr(GSubprocessLauncher) launcher =
      g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE);
  if (give_back) shell::give_inherited_preload(launcher);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GSubprocess) child = g_subprocess_launcher_spawn(
      launcher, &error, "/bin/sh", "-c", "printf '%s' \"${LD_PRELOAD--}\"", nullptr);
  if (child == nullptr) return std::string("spawn failed: ") + error->message;
  g_autofree char* out = nullptr;
  if (!g_subprocess_communicate_utf8(child, nullptr, nullptr, &out, nullptr, &error))
    return std::string("no answer: ") + error->message;
  return out ? out : "";
}

// LD_PRELOAD in the environment an app launch context gives: "-" when it has none.
std::string preload_in_launch_context() {
  g_autoptr(GAppLaunchContext) context = g_app_launch_context_new();
  shell::give_inherited_preload(context);
  g_auto(GStrv) environment = g_app_launch_context_get_environment(context);
  const char* value = g_environ_getenv(environment, "LD_PRELOAD");
  return value ? value : "-";
}

std::string preload_in_inherited_environment() {
  std::string found = "-";
  for (auto& entry : shell::inherited_environment())
    if (entry.starts_with("LD_PRELOAD=")) {
      if (found != "-") return "twice";
      found = entry.substr(std::string("LD_PRELOAD=").size());
    }
  return found;
}

// Each case runs in a child of its own: the program changes its environment once, at start.
void check_in_child(const std::optional<std::string>& inherited) {
  if (inherited)
    ::setenv("LD_PRELOAD", inherited->c_str(), 1);
  else
    ::unsetenv("LD_PRELOAD");
  shell::preload_for_engine_processes("libglib-2.0.so.0:libnot-loaded-here.so.7");
  auto glib = shell::loaded_library_paths("libglib-2.0.so.0").at(0);
  const std::string as_found = inherited.value_or("-");
  const std::string engine = inherited ? *inherited + ":" + glib : glib;
  int failures = 0;
  auto expect = [&failures](const char* what, const std::string& got, const std::string& want) {
    if (got == want) return;
    std::fprintf(stderr, "%s: got \"%s\", want \"%s\"\n", what, got.c_str(), want.c_str());
    ++failures;
  };
  const char* now = std::getenv("LD_PRELOAD");
  expect("this process", now ? now : "-", engine);
  expect("an engine process", preload_seen_by_child(false), engine);
  expect("another program", preload_seen_by_child(true), as_found);
  expect("an app launch context", preload_in_launch_context(), as_found);
  expect("an exec", preload_in_inherited_environment(), as_found);
  expect("inherited_preload", shell::inherited_preload().value_or("-"), as_found);
  std::exit(failures == 0 ? 0 : 1);
}

TEST(EarlyLibrariesDeathTest, EngineProcessesGetThemAndOtherProgramsWhatWasInherited) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A library path that exists, so that the shells started with it do not complain.
  auto gio = shell::loaded_library_paths("libgio-2.0.so.0").at(0);
  EXPECT_EXIT(check_in_child(std::nullopt), testing::ExitedWithCode(0), "") << "none inherited";
  EXPECT_EXIT(check_in_child(gio), testing::ExitedWithCode(0), "") << "one inherited";
}

TEST(EarlyLibrariesDeathTest, NothingChangesWhenNoNamedLibraryIsLoaded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto gio = shell::loaded_library_paths("libgio-2.0.so.0").at(0);
  EXPECT_EXIT(
      {
        ::setenv("LD_PRELOAD", gio.c_str(), 1);
        shell::preload_for_engine_processes("libnot-loaded-here.so.7");
        bool same = std::string(std::getenv("LD_PRELOAD")) == gio &&
                    preload_seen_by_child(true) == gio && preload_in_launch_context() == gio &&
                    preload_in_inherited_environment() == gio;
        std::exit(same ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
