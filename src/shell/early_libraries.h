// Libraries that the engine's own processes load first.
//
// Each process of the engine (this one, its web and network processes) links the same hundred
// and seventy libraries. A library that binds many of its own symbols and comes late among
// them makes the dynamic loader walk past all those before it for each of its symbols: on
// Debian, one of flite's voices costs about 20 ms of every start that way. The build names such
// libraries (tools/early_libraries.py) and links this program with them first; the engine's
// processes, started by WebKit with this process's environment, get them first through
// LD_PRELOAD. The build takes only libraries that export nothing another library exports, so no
// symbol binds anywhere else than before.
//
// Other programs this one starts (the browser, the package tools, a restart) get LD_PRELOAD as
// this program found it.
#pragma once

#include <gio/gio.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// The paths of the libraries named in `names` (sonames, separated by ':') as this process has
// them loaded, in the order of `names`; a name not loaded here is left out.
std::vector<std::string> loaded_library_paths(std::string_view names);

// LD_PRELOAD for the engine's processes: what the program inherited first (its libraries keep
// their precedence), then `paths`. Empty when both are.
std::string engine_preload(std::optional<std::string_view> inherited,
                           std::span<const std::string> paths);

// Sets LD_PRELOAD for the engine's processes to the libraries in `names` that are loaded here.
// Call before any thread starts: the environment is not changed after that.
void preload_for_engine_processes(std::string_view names);

// LD_PRELOAD as the program found it; nullopt when it had none.
std::optional<std::string> inherited_preload();

// Gives a program that is not the engine's LD_PRELOAD as this program found it.
void give_inherited_preload(GSubprocessLauncher* launcher);
void give_inherited_preload(GAppLaunchContext* context);

// This process's environment with LD_PRELOAD as the program found it, for an exec.
std::vector<std::string> inherited_environment();

}  // namespace shell
