// Keeping the program running when its window is closed, with a status icon in the panel.
//
// The page sends its choice, and the status menu in its language with the servers the watcher
// last loaded, through the "background" service (`set`); `quit` ends the program. While the
// choice is on, a close request hides the window "main" instead of ending the program, and the
// status icon shows where the desktop's panel hosts status icons (a StatusNotifierItem host).
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "shell/service.h"

namespace velto {

class StatusIcon;

// The colour of the icon's dot: the worst status among the servers.
enum class StatusDot { none, warn, danger };

struct MenuServer {
  std::string name;
  // The service's status code ("RUNNING", "STOPPED", ...) and its label in the page's language.
  std::string status;
  std::string status_label;
  std::optional<std::string> address;
  bool operator==(const MenuServer&) const = default;
};

// The status icon's menu, its texts in the page's language.
struct StatusMenu {
  std::vector<MenuServer> servers;
  std::string copy_address;  // "Copier l'adresse"
  std::string toggle;        // "Afficher / masquer"
  std::string quit;          // "Quitter Velto"
  bool operator==(const StatusMenu&) const = default;
};

struct BackgroundChoice {
  bool on = false;
  StatusMenu menu;
};

// The arguments of `set`: {"on": bool, "menu": {"servers": [{"name", "status", "statusLabel",
// "address" (text or null)}], "copyAddress", "toggle", "quit"}}. At most 100 servers.
std::expected<BackgroundChoice, std::string> read_background_choice(const nlohmann::json& args);

// Danger while a server is stopped or suspended, else warn while one provisions, else none.
StatusDot worst_status(const std::vector<MenuServer>& servers);

// What the program does with the page's choice. Event-loop thread only.
class BackgroundMode {
 public:
  // `icon` may be null: then there is no status icon at all.
  explicit BackgroundMode(std::unique_ptr<StatusIcon> icon);
  ~BackgroundMode();
  BackgroundMode(const BackgroundMode&) = delete;
  BackgroundMode& operator=(const BackgroundMode&) = delete;

  void apply(const BackgroundChoice& choice);
  // Whether a close request hides the window instead of ending the program.
  bool keeps_running() const { return on_; }
  // Whether the desktop has a panel that shows status icons.
  bool panel_present() const;

 private:
  bool on_ = false;
  std::unique_ptr<StatusIcon> icon_;
};

// The "background" service: `set` (answers {"panel": bool}) and `quit` (answers null, then the
// program ends).
std::unique_ptr<shell::Service> make_background_service(BackgroundMode& mode);

}  // namespace velto
