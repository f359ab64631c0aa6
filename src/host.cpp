#include "host.h"

#include <glib.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

#include "autostart.h"
#include "build_settings.h"
#include "shell/arguments.h"
#include "shell/early_libraries.h"
#include "shell/global_shortcut.h"
#include "shell/main_thread.h"
#include "shell/notification_service.h"
#include "shell/program_file.h"
#include "shell/services.h"
#include "shell/single_instance.h"
#include "shell/tls_trust.h"
#include "status_icon.h"
#include "token_store.h"
#include "updater/backup_cleanup.h"
#include "updater/package_kind.h"
#include "updater/service.h"
#include "window_toggle.h"

namespace velto {
namespace {

// One running copy per session: a later copy hands its arguments over and ends here.
class SingleInstanceService final : public shell::Service {
 public:
  explicit SingleInstanceService(const HostObserver& observer) : observer_(observer) {}
  std::string_view name() const override { return "single-instance"; }
  std::expected<void, std::string> start(shell::Application& app) override {
    std::vector<const char*> argv;
    for (auto& argument : app.arguments()) argv.push_back(argument.c_str());
    auto claim = shell::claim_single_instance(
        app.config().identity.identifier, argv,
        [&app, this](const std::vector<std::string>& args, const std::string& cwd) {
          if (observer_.second_launch) observer_.second_launch(args, cwd);
          on_second_launch(app, args, cwd);
        });
    if (!claim) return std::unexpected(claim.error());
    if (observer_.claimed) observer_.claimed(claim->role);
    if (claim->role == shell::SingleInstanceClaim::Role::forwarded) app.exit(0);
    service_ = std::move(claim->service);
    return {};
  }
  void call(shell::Application&, const shell::Call& call, shell::Reply reply) override {
    reply(shell::unknown_operation(call));
  }

 private:
  const HostObserver& observer_;
  std::unique_ptr<shell::SingleInstance> service_;
};

// Holds the X11 key grabs for the life of the process. The page has no operation here: the
// capability admits none.
class GlobalShortcutService final : public shell::Service {
 public:
  explicit GlobalShortcutService(std::unique_ptr<shell::GlobalShortcuts> shortcuts)
      : shortcuts_(std::move(shortcuts)) {}
  std::string_view name() const override { return "global-shortcut"; }
  void call(shell::Application&, const shell::Call& call, shell::Reply reply) override {
    reply(shell::unknown_operation(call));
  }
  shell::GlobalShortcuts& shortcuts() { return *shortcuts_; }

 private:
  std::unique_ptr<shell::GlobalShortcuts> shortcuts_;
};

// The package format word the app service reports, from the marker the packaging step writes.
std::string package_kind_word() {
  auto kind = updater::package_kind();
  return kind ? std::string(updater::package_kind_word(*kind)) : std::string("unknown");
}

// Status notifications carry the application's name, icon (by name and as pixels) and desktop
// entry; activating one brings the window forward.
std::unique_ptr<shell::Service> make_notifications(shell::Application& app) {
  auto& identity = app.config().identity;
  shell::NotificationIdentity sender{
      std::string(identity.product_name),
      std::string(identity.identifier),
      std::string(identity.identifier),
      {identity.icon_rgba, identity.icon_width, identity.icon_height}};
  return shell::make_notification_service(std::move(sender), [&app](const std::string&) {
    if (auto* window = app.find_window(main_window_label)) show_main_window(*window);
  });
}

// The answers of the token commands: nothing, or the token when one is stored.
shell::CallResult as_result(std::expected<void, std::string> done) {
  return shell::void_result(std::move(done));
}

shell::CallResult as_result(std::expected<std::optional<std::string>, std::string> token) {
  if (!token) return std::unexpected(token.error());
  if (!*token) return nullptr;
  return **token;
}

// What the page hears while a token command waits for the user at the keyring's prompt: the
// message {"state": "waiting"} on the channel it passed as `onPrompt`, if it passed one.
PromptOpened prompt_notice(shell::Application& app, const shell::Call& call) {
  auto channel = app.channel_argument(call, "onPrompt");
  if (!channel) return {};
  return [channel = std::move(*channel)] { channel->send(nlohmann::json{{"state", "waiting"}}); };
}

// Runs a token command on the keyring's worker and answers on the event-loop thread.
template <class Command>
void on_keyring(HostState& state, const shell::Reply& reply, PromptOpened on_prompt,
                Command command) {
  state.keyring->submit([reply, on_prompt = std::move(on_prompt), command = std::move(command)] {
    shell::post_to_main_thread([reply, result = as_result(command(on_prompt))] { reply(result); });
  });
}

// The portal's "toggle" runs the same debounced toggle as F3 on X11. Its session token is kept
// in the program's data folder: a desktop that names the binding after it (KDE) then keeps one
// binding, and its key, across runs.
void start_portal_shortcut(shell::Application& app, HostState& state) {
  ShortcutPortal::Options options;
  if (auto folder = app.data_directory()) options.session_token = kept_session_token(*folder);
  options.on_settled = [&state] {
    for (auto& reply : std::exchange(state.waiting_for_trigger, {})) reply(f3_trigger(state));
  };
  state.portal = ShortcutPortal::start(
      [&app](std::uint64_t timestamp) {
        toggle_main_window(app, static_cast<std::uint32_t>(timestamp));
      },
      std::move(options));
}

// The status icon's menu toggles the window, copies a server's address to the clipboard, and
// ends the program.
std::unique_ptr<BackgroundMode> make_background_mode(shell::Application& app) {
  StatusIconActions actions{
      .toggle = [&app] { toggle_main_window(app); },
      .quit = [&app] { app.exit(0); },
      .copy =
          [](const std::string& address) {
            gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), address.c_str(),
                                   static_cast<gint>(address.size()));
          },
  };
  return std::make_unique<BackgroundMode>(
      std::make_unique<StatusIcon>(app.config().identity, std::move(actions)));
}

// While the page's choice keeps the program running, closing the window "main" hides it.
std::expected<void, std::string> start_background_mode(shell::Application& app, HostState& state) {
  state.background = make_background_mode(app);
  if (auto added = app.add_service(make_background_service(*state.background)); !added)
    return added;
  if (auto* native = app.find_native_window(main_window_label)) {
    native->set_close_request([&app, &state] {
      if (!state.background->keeps_running()) return false;
      if (auto* window = app.find_window(main_window_label)) hide_main_window(*window);
      return true;
    });
  }
  return {};
}

constexpr std::string_view host_command_names[] = {"token_get",     "token_set",     "token_clear",
                                                   "window_toggle", "f3_everywhere", "f3_trigger",
                                                   "desktop_names"};
constexpr std::string_view host_command_windows[] = {main_window_label};

}  // namespace

shell::HostCommands host_commands() { return {host_command_names, host_command_windows}; }

nlohmann::json f3_trigger(const HostState& state) {
  if (f3_everywhere(state.shortcuts)) return std::string(f3_shortcut().key);
  if (state.portal && state.portal->bound() && state.portal->trigger())
    return *state.portal->trigger();
  return nullptr;
}

nlohmann::json desktop_names() {
  nlohmann::json names = nlohmann::json::array();
  const char* listed = g_getenv("XDG_CURRENT_DESKTOP");
  if (listed == nullptr) return names;
  g_auto(GStrv) parts = g_strsplit(listed, ":", -1);
  for (char** part = parts; *part != nullptr; ++part) {
    std::string_view name = *part;
    if (!name.empty() && name.size() <= 64 && g_utf8_validate(name.data(), name.size(), nullptr))
      names.push_back(std::string(name));
  }
  return names;
}

bool started_hidden(const std::vector<std::string>& arguments) {
  return std::ranges::find(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end(),
                           hidden_start_argument) != arguments.end();
}

std::optional<std::string> informational_answer(const std::vector<std::string>& arguments,
                                                const shell::AppIdentity& identity) {
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == "--version") return "velto-desktop " + std::string(identity.version) + "\n";
    if (arguments[i] == "--help")
      return "Usage: velto-desktop [--hidden] [--toggle]\n"
             "Starts " +
             std::string(identity.product_name) +
             ", or hands the arguments to the copy already running.\n"
             "\n"
             "  --toggle   show or hide the window of the running copy\n"
             "  --hidden   start without showing the window (the session's autostart)\n"
             "  --version  print the version and exit\n"
             "  --help     print this help and exit\n";
  }
  return std::nullopt;
}

bool handle_host_command(shell::Application& app, HostState& state, const shell::Call& call,
                         shell::Reply& reply) {
  const std::string& name = call.command;
  if (name == "window_toggle") {
    toggle_main_window(app);
    reply(nullptr);
  } else if (name == "f3_everywhere") {
    reply(f3_everywhere(state.shortcuts) || (state.portal && state.portal->bound()));
  } else if (name == "f3_trigger") {
    // While the portal is still binding, the answer waits for its outcome (10 s at most).
    if (state.portal && !state.portal->settled())
      state.waiting_for_trigger.push_back(std::move(reply));
    else
      reply(f3_trigger(state));
  } else if (name == "desktop_names") {
    reply(desktop_names());
  } else if (name == "token_clear") {
    if (state.early_token) state.early_token->drop();
    on_keyring(state, reply, prompt_notice(app, call),
               [](const PromptOpened& on_prompt) { return token_clear(on_prompt); });
  } else if (name == "token_get") {
    if (state.early_token && state.early_token->take(reply, prompt_notice(app, call))) return true;
    on_keyring(state, reply, prompt_notice(app, call),
               [](const PromptOpened& on_prompt) { return token_get(on_prompt); });
  } else if (name == "token_set") {
    if (state.early_token) state.early_token->drop();
    auto token = shell::string_argument(call.args, "token_set", "token");
    if (!token) {
      reply(std::unexpected(token.error()));
    } else {
      on_keyring(state, reply, prompt_notice(app, call),
                 [token = std::move(*token)](const PromptOpened& on_prompt) {
                   return velto::token_set(token, on_prompt);
                 });
    }
  } else {
    return false;
  }
  return true;
}

std::optional<std::string> document_for(std::string_view path, const HostState& state) {
  const bool interface_document = path.empty() || path == "/index.html";
  if (interface_document && state.early_token && state.early_token->found_nothing())
    return std::string(signed_out_document);
  return std::nullopt;
}

std::expected<void, std::string> setup_app(shell::Application& app, HostState& state) {
  // 0. The stored token, read while the web process starts (about a tenth of a second), so that
  // the page's first read does not wait for the keyring's session and search.
  state.early_token = std::make_unique<EarlyTokenRead>(
      *state.keyring,
      [](const PromptOpened& on_prompt) { return as_result(token_get(on_prompt)); });
  // 1. Updates from the release server.
  auto updater_options = updater::program_options(app.config(), build::updater_insecure_transport);
  auto program = updater_options.program_path();
  auto backups = updater::backup_places(program);
  if (auto added = app.add_service(updater::make_updater_service(std::move(updater_options)));
      !added)
    return added;
  // 2. Restart after an update.
  if (auto added = app.add_service(shell::make_process_service()); !added) return added;
  // 3. F3 everywhere: the X11 key grab, or in a Wayland session the desktop portal.
  auto shortcuts = start_f3_everywhere(app, state.observer.key_event);
  if (!shortcuts) return std::unexpected(shortcuts.error());
  if (*shortcuts) {
    auto service = std::make_unique<GlobalShortcutService>(std::move(*shortcuts));
    auto* held = &service->shortcuts();
    if (auto added = app.add_service(std::move(service)); !added) return added;
    state.shortcuts = held;
  } else {
    start_portal_shortcut(app, state);
  }
  // 4. Kept running when closed, with the status icon, once the page asks for it.
  if (auto started = start_background_mode(app, state); !started) return started;
  // 5. Show the window, unless started with the session in the background.
  if (!started_hidden(app.arguments()))
    if (auto* window = app.find_window(main_window_label)) present_main_window(*window);
  // 6. This version is up: what interrupted updates left and the backups of the updates that
  // led to it are no longer needed.
  updater::remove_update_leftovers(app.config().identity.version, backups, program);
  if (state.observer.started) state.observer.started(app, state);
  return {};
}

int run_host(int argc, char** argv, const shell::AppConfig& config, HostObserver observer) {
  // Answered before GTK starts: they need no display and no session.
  if (auto answer =
          informational_answer(std::vector<std::string>(argv, argv + argc), config.identity)) {
    std::fputs(answer->c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  // Before any thread starts, while the environment may still change: the engine's processes
  // inherit it.
  shell::preload_for_engine_processes(build::early_libraries);
  // Before any update can replace it: the restart, the autostart entry and the updater use it.
  shell::record_program_file();
  // Before any session is made: the system's certificate authorities where the bundled TLS stack
  // would not find them.
  if (auto trusted = shell::use_system_trust_store(); !trusted)
    std::fprintf(stderr, "warning while running Velto: %s\n", trusted.error().c_str());
  // The X11 window class and the Wayland app id follow the program name: set to the application
  // identifier, launchers match the window to its desktop entry.
  g_set_prgname(std::string(config.identity.identifier).c_str());
  shell::Application app(config, shell::embedded_assets(), page_names);
  app.set_automation_allowed(build::automation_allowed);
  HostState state;
  state.observer = std::move(observer);
  // The services started before any window, in their order: the one running copy first,
  // the shell's generic ones, then notifications and start with the session.
  std::unique_ptr<shell::Service> services[] = {
      std::make_unique<SingleInstanceService>(state.observer),
      shell::make_http_service(),
      shell::make_opener_service(),
      shell::make_app_service(package_kind_word()),
      shell::make_window_service(),
      shell::make_event_service(),
      shell::make_resources_service(),
      make_notifications(app),
      make_autostart_service()};
  for (auto& service : services) {
    if (auto added = app.add_service(std::move(service)); !added) {
      std::fprintf(stderr, "error while running Velto: %s\n", added.error().c_str());
      return 1;
    }
  }
  app.set_command_handler(host_commands(), [&state](shell::Application& application,
                                                    const shell::Call& call, shell::Reply& reply) {
    return handle_host_command(application, state, call, reply);
  });
  app.set_setup_hook(
      [&state](shell::Application& application) { return setup_app(application, state); });
  app.set_document_choice([&state](std::string_view path) { return document_for(path, state); });

  auto status = app.run(argc, argv);
  if (!status) {
    std::fprintf(stderr, "error while running Velto: %s\n", status.error().c_str());
    return 1;
  }
  return *status;
}

}  // namespace velto
