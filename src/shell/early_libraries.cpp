/*
 * Extends LD_PRELOAD for the engine's processes while remembering the value this program started
 * with. preload_for_engine_processes matches names against the loaded libraries, saves the old
 * value in one process-wide record, then sets the new one. The functions that prepare other
 * programs read that record to undo the change for them.
 */
#include "shell/early_libraries.h"

#include <link.h>

#include <cstdlib>
#include <filesystem>

namespace shell {
namespace {

constexpr const char* preload_variable = "LD_PRELOAD";

// Whether LD_PRELOAD was changed, and what it was before.
struct Inherited {
  // While false, the environment still holds the inherited value; once true, an empty `value`
  // means the variable was unset.
  bool changed = false;
  std::optional<std::string> value;
};

Inherited& inherited() {
  static Inherited state;
  return state;
}

// Empty parts are dropped: "a::b:" gives a and b. The views point into the caller's text.
std::vector<std::string_view> split_names(std::string_view names) {
  std::vector<std::string_view> parts;
  while (!names.empty()) {
    auto end = names.find(':');
    auto part = names.substr(0, end);
    if (!part.empty()) parts.push_back(part);
    // Without this stop, npos + 1 wraps to 0 and the last name would be read forever.
    if (end == std::string_view::npos) break;
    names.remove_prefix(end + 1);
  }
  return parts;
}

std::vector<std::string> loaded_paths() {
  std::vector<std::string> paths;
  dl_iterate_phdr(
      +[](dl_phdr_info* info, size_t, void* data) {
        // Entries without an absolute path, such as the main program's empty name, are skipped.
        if (info->dlpi_name != nullptr && info->dlpi_name[0] == '/')
          static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
        return 0;
      },
      &paths);
  return paths;
}

}  // namespace

std::vector<std::string> loaded_library_paths(std::string_view names) {
  auto loaded = loaded_paths();
  std::vector<std::string> found;
  // Names drive the outer loop to keep their order, and each takes its first match.
  for (auto name : split_names(names))
    for (auto& path : loaded)
      if (std::filesystem::path(path).filename() == name) {
        found.push_back(path);
        break;
      }
  return found;
}

std::string engine_preload(std::optional<std::string_view> inherited_value,
                           std::span<const std::string> paths) {
  std::string value(inherited_value.value_or(""));
  for (auto& path : paths) {
    if (!value.empty()) value += ':';
    value += path;
  }
  return value;
}

void preload_for_engine_processes(std::string_view names) {
  auto paths = loaded_library_paths(names);
  if (paths.empty()) return;
  auto& state = inherited();
  // Copied before setenv, which may invalidate getenv's pointer. A second call would save the
  // extended value as the inherited one.
  if (const char* value = std::getenv(preload_variable)) state.value = value;
  state.changed = true;
  auto preload = engine_preload(state.value, paths);
  ::setenv(preload_variable, preload.c_str(), 1);
}

std::optional<std::string> inherited_preload() {
  auto& state = inherited();
  if (state.changed) return state.value;
  const char* value = std::getenv(preload_variable);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void give_inherited_preload(GSubprocessLauncher* launcher) {
  auto& state = inherited();
  if (!state.changed) return;
  if (state.value)
    g_subprocess_launcher_setenv(launcher, preload_variable, state.value->c_str(), TRUE);
  else
    g_subprocess_launcher_unsetenv(launcher, preload_variable);
}

void give_inherited_preload(GAppLaunchContext* context) {
  auto& state = inherited();
  if (!state.changed) return;
  if (state.value)
    g_app_launch_context_setenv(context, preload_variable, state.value->c_str());
  else
    g_app_launch_context_unsetenv(context, preload_variable);
}

std::vector<std::string> inherited_environment() {
  auto& state = inherited();
  std::vector<std::string> environment;
  const std::string prefix = std::string(preload_variable) + "=";
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view line(*entry);
    // The changed entry is dropped here and the saved one, if there was one, goes at the end.
    if (state.changed && line.starts_with(prefix)) continue;
    environment.emplace_back(line);
  }
  if (state.changed && state.value) environment.push_back(prefix + *state.value);
  return environment;
}

}  // namespace shell
