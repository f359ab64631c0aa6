// Velto's own start-up: the services of the shell, the five host commands and the setup hook.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "shell/application.h"
#include "token_store.h"

namespace shell {
class GlobalShortcuts;
}

namespace velto {

// What the host keeps for the life of the process besides the shell's own state.
struct HostState {
  // Null in a Wayland session, where no global-shortcut service exists.
  shell::GlobalShortcuts* shortcuts = nullptr;
  // Where the token commands run: the keyring may keep them waiting for the user.
  std::unique_ptr<TokenStoreWorker> keyring = std::make_unique<TokenStoreWorker>();
};

// The five host commands and the one window that may call them, for the capability check.
shell::HostCommands host_commands();

// Handles the host commands token_get, token_set, token_clear, window_toggle and f3_everywhere
// (names matched byte for byte); declines every other name. The token commands answer once the
// keyring has (on the event-loop thread); the others at once.
bool handle_host_command(shell::Application& app, HostState& state, const shell::Call& call,
                         shell::Reply& reply);

// Registers the process service, F3 outside Wayland, then presents the window "main".
std::expected<void, std::string> setup_app(shell::Application& app, HostState& state);

// The program: assembles and runs the shell. Returns the process exit status.
int run_host(int argc, char** argv);

}  // namespace velto
