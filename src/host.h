// Velto's own start-up: the services of the shell, the host commands and the setup hook.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "background.h"
#include "early_token_read.h"
#include "interface_names.h"
#include "shell/application.h"
#include "shell/global_shortcut.h"
#include "shell/single_instance.h"
#include "shortcut_portal.h"
#include "token_store.h"

namespace velto {

struct HostState;

// What a caller of run_host may watch as the program starts and runs (the desktop tests' program
// does); the program itself watches nothing. Each hook is optional.
struct HostObserver {
  // How the single-instance claim came out, before the run goes on or ends.
  std::function<void(shell::SingleInstanceClaim::Role)> claimed;
  // Each second launch, on the single-instance thread, before it is handled.
  std::function<void(const std::vector<std::string>& argv, const std::string& cwd)> second_launch;
  // Each key event of F3 everywhere, before the toggle sees it.
  shell::ShortcutHandler key_event;
  // Once set-up has finished, on the event-loop thread, before the event loop runs.
  std::function<void(shell::Application&, const HostState&)> started;
};

// What the host keeps for the life of the process besides the shell's own state.
struct HostState {
  // Null in a Wayland session, where no global-shortcut service exists.
  shell::GlobalShortcuts* shortcuts = nullptr;
  // The toggle's shortcut through the desktop portal, in a Wayland session only. Its session is
  // closed when the state goes, at the end of the run.
  std::unique_ptr<ShortcutPortal> portal;
  // f3_trigger calls made while the portal had not settled yet; answered once it has.
  std::vector<shell::Reply> waiting_for_trigger;
  // Where the token commands run: the keyring may keep them waiting for the user.
  std::unique_ptr<TokenStoreWorker> keyring = std::make_unique<TokenStoreWorker>();
  // The token read as set-up begins, for the page's first token_get; none before set-up.
  std::unique_ptr<EarlyTokenRead> early_token;
  // The page's choice to keep running when the window closes, and the status icon; made by
  // setup_app.
  std::unique_ptr<BackgroundMode> background;
  HostObserver observer;
};

// The f3_trigger command's answer: the trigger of the system-wide toggle shortcut as the desktop
// names it ("F3" on X11, what the portal assigned on Wayland), or null when none is bound or the
// desktop gave no name.
nlohmann::json f3_trigger(const HostState& state);

// The desktop_names command's answer: the names of the running desktop, as XDG_CURRENT_DESKTOP
// lists them ("KDE", "ubuntu:GNOME"), read at the call; those that are not short UTF-8 texts are
// left out. An empty list without the variable.
nlohmann::json desktop_names();

// The host commands and the one window that may call them, for the capability check.
shell::HostCommands host_commands();

// Handles the host commands token_get, token_set, token_clear, window_toggle, f3_everywhere,
// f3_trigger and desktop_names (names matched byte for byte); declines every other name. The token
// commands answer once the keyring has (on the event-loop thread); the others at once, f3_trigger
// once the portal has settled.
bool handle_host_command(shell::Application& app, HostState& state, const shell::Call& call,
                         shell::Reply& reply);

// The interface's document drawn with the sign-in screen (ui/src/firstScreen): served in place of
// the interface's own document while the keyring is known to hold no token.
inline constexpr std::string_view signed_out_document = "/signed-out.html";

// The asset to serve for a request of `path` (as in shell::asset_request_path) in place of the
// one it names: the signed-out document for the interface's document ("" or "/index.html")
// while the early token read has found no token and nothing has touched the token since; else
// nothing. Unknown, the keyring still reading or failing, the page is served its own document
// and asks for the token itself.
std::optional<std::string> document_for(std::string_view path, const HostState& state);

// Whether the program was started with "--hidden" (after the program path): it then runs as
// usual but does not present its window.
bool started_hidden(const std::vector<std::string>& arguments);

// What the program prints for "--version" or "--help" after the program path (the first of the
// two counts), or nullopt when it starts as usual: every other argument leaves the start alone,
// since a second launch hands its arguments to the running copy.
std::optional<std::string> informational_answer(const std::vector<std::string>& arguments,
                                                const shell::AppIdentity& identity);

// Reads the stored token on the keyring's worker for the page's first token_get, then registers
// the process service, F3 outside Wayland (in a Wayland session the toggle's shortcut
// through the desktop portal) and the background service with its status icon (a close request
// then hides the window while the page's choice says so), then presents the window "main".
std::expected<void, std::string> setup_app(shell::Application& app, HostState& state);

// The program: assembles and runs the shell with `config`. Returns the process exit status.
int run_host(int argc, char** argv, const shell::AppConfig& config = shell::app_config(),
             HostObserver observer = {});

}  // namespace velto
