// Velto's own start-up: the services of the shell, the five host commands and the setup hook.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "shell/application.h"

namespace shell {
class GlobalShortcuts;
}

namespace velto {

// What the host keeps for the life of the process besides the shell's own state.
struct HostState {
  // Null in a Wayland session, where no global-shortcut service exists.
  shell::GlobalShortcuts* shortcuts = nullptr;
};

// Handles the host commands token_get, token_set, token_clear, window_toggle and f3_everywhere
// (names matched byte for byte); declines every other name.
bool handle_host_command(shell::Application& app, HostState& state, const shell::Call& call,
                         shell::Reply& reply);

// Whether the program was started with "--hidden" (after the program path): it then runs as
// usual but does not present its window.
bool started_hidden(const std::vector<std::string>& arguments);

// Registers the process service, F3 outside Wayland, then presents the window "main".
std::expected<void, std::string> setup_app(shell::Application& app, HostState& state);

// The program: assembles and runs the shell. Returns the process exit status.
int run_host(int argc, char** argv);

}  // namespace velto
