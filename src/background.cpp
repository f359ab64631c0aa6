/*
 * Turns the page's JSON into checked values, then applies them to the mode and its icon. The
 * arguments are read in full before anything is applied, so a refused `set` leaves the earlier
 * choice and menu in place. The service holds the mode by reference, so the mode must outlive it.
 */
#include "background.h"

#include <algorithm>
#include <utility>

#include "shell/application.h"
#include "shell/arguments.h"
#include "shell/main_thread.h"
#include "shell/try.h"
#include "status_icon.h"

namespace velto {
namespace {

constexpr std::string_view set_command = "set";
constexpr std::size_t most_servers = 100;

std::expected<std::string, std::string> text_field(const nlohmann::json& object,
                                                   std::string_view key) {
  return shell::string_argument(object, set_command, key);
}

// The status code is not checked against a known set: an unfamiliar one is accepted, and
// worst_status then ignores it.
std::expected<MenuServer, std::string> read_server(const nlohmann::json& entry) {
  if (!entry.is_object())
    return std::unexpected(shell::argument_error(set_command, "servers", "a list of servers"));
  MenuServer server;
  server.name = VELTO_TRY(text_field(entry, "name"));
  server.status = VELTO_TRY(text_field(entry, "status"));
  server.status_label = VELTO_TRY(text_field(entry, "statusLabel"));
  auto address = entry.find("address");
  // A missing address, null and "" all leave the field empty; another type, such as the number 5,
  // refuses the menu.
  if (address != entry.end() && address->is_string() && !address->get<std::string>().empty())
    server.address = address->get<std::string>();
  else if (address != entry.end() && !address->is_null() && !address->is_string())
    return std::unexpected(shell::argument_error(set_command, "address", "a string or null"));
  return server;
}

std::expected<StatusMenu, std::string> read_menu(const nlohmann::json& menu) {
  if (!menu.is_object())
    return std::unexpected(shell::argument_error(set_command, "menu", "an object"));
  StatusMenu read;
  read.copy_address = VELTO_TRY(text_field(menu, "copyAddress"));
  read.toggle = VELTO_TRY(text_field(menu, "toggle"));
  read.quit = VELTO_TRY(text_field(menu, "quit"));
  auto servers = menu.find("servers");
  // The size is checked before any entry is read: 100 servers pass, 101 are refused, and an empty
  // list is valid.
  if (servers == menu.end() || !servers->is_array() || servers->size() > most_servers)
    return std::unexpected(
        shell::argument_error(set_command, "servers", "a list of at most 100 servers"));
  for (auto& entry : *servers) read.servers.push_back(VELTO_TRY(read_server(entry)));
  return read;
}

class BackgroundService final : public shell::Service {
 public:
  explicit BackgroundService(BackgroundMode& mode) : mode_(mode) {}
  std::string_view name() const override { return "background"; }
  void call(shell::Application& app, const shell::Call& call, shell::Reply reply) override {
    if (call.operation == "set") {
      auto choice = read_background_choice(call.args);
      if (!choice) {
        reply(std::unexpected(choice.error()));
        return;
      }
      mode_.apply(*choice);
      reply(nlohmann::json{{"panel", mode_.panel_present()}});
    } else if (call.operation == "quit") {
      reply(nullptr);
      // After the answer has gone out: the loop ends at its next turn.
      shell::post_to_main_thread([&app] { app.exit(0); });
    } else {
      reply(shell::unknown_operation(call));
    }
  }

 private:
  BackgroundMode& mode_;
};

}  // namespace

std::expected<BackgroundChoice, std::string> read_background_choice(const nlohmann::json& args) {
  // On JSON that is not an object, find returns end(), so such arguments are refused here as if
  // "on" were missing.
  auto on = args.find("on");
  if (on == args.end() || !on->is_boolean())
    return std::unexpected(shell::argument_error(set_command, "on", "a boolean"));
  // The menu is required even when "on" is false.
  auto menu = args.find("menu");
  if (menu == args.end())
    return std::unexpected(shell::argument_error(set_command, "menu", "an object"));
  return BackgroundChoice{on->get<bool>(), VELTO_TRY(read_menu(*menu))};
}

// The more severe group is tested first, so order in the list does not matter: PROVISIONING
// followed by STOPPED gives danger. RUNNING alone, or an empty list, gives none.
StatusDot worst_status(const std::vector<MenuServer>& servers) {
  auto any = [&servers](std::initializer_list<std::string_view> statuses) {
    return std::ranges::any_of(servers, [&](const MenuServer& server) {
      return std::ranges::find(statuses, server.status) != statuses.end();
    });
  };
  if (any({"STOPPED", "SUSPENDED"})) return StatusDot::danger;
  if (any({"PROVISIONING"})) return StatusDot::warn;
  return StatusDot::none;
}

BackgroundMode::BackgroundMode(std::unique_ptr<StatusIcon> icon) : icon_(std::move(icon)) {}
// Defined here because the header only declares StatusIcon, and unique_ptr needs the complete type
// to delete it.
BackgroundMode::~BackgroundMode() = default;

void BackgroundMode::apply(const BackgroundChoice& choice) {
  // Stored before the icon check, so keeps_running follows the choice even when there is no icon.
  on_ = choice.on;
  if (!icon_) return;
  if (on_)
    icon_->show(choice.menu);
  else
    icon_->hide();
}

bool BackgroundMode::panel_present() const { return icon_ && icon_->host_present(); }

std::unique_ptr<shell::Service> make_background_service(BackgroundMode& mode) {
  return std::make_unique<BackgroundService>(mode);
}

}  // namespace velto
