// The program's status icon: a StatusNotifierItem (through libayatana-appindicator) with the
// program's icon, a dot in the colour of the worst server status, and the status menu.
//
// The icon is made once it is wanted while a StatusNotifierItem host is on the session bus (its
// watcher, org.kde.StatusNotifierWatcher, owns its name), and goes with the watcher: without
// one nothing is made, so the library never falls back to the old system tray. No longer
// wanted, it turns passive, which hosts hide. A left click (the item's Activate, which
// the library does not handle) and a middle click toggle the window. Event-loop thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "background.h"
#include "shell/config.h"

namespace velto {

inline constexpr std::string_view status_notifier_watcher = "org.kde.StatusNotifierWatcher";

struct StatusIconActions {
  std::function<void()> toggle;
  std::function<void()> quit;
  std::function<void(const std::string& address)> copy;
};

// The icon's image: the program's icon (the identity's RGBA pixels) with the dot of `dot` drawn in
// its lower right corner, as PNG bytes; no dot for none.
std::string status_icon_png(const shell::AppIdentity& identity, StatusDot dot);

class StatusIcon {
 public:
  // Watches the bus for the watcher; shows nothing until show().
  StatusIcon(const shell::AppIdentity& identity, StatusIconActions actions);
  ~StatusIcon();
  StatusIcon(const StatusIcon&) = delete;
  StatusIcon& operator=(const StatusIcon&) = delete;

  // Shows the icon with `menu` (or updates it) whenever a host is there.
  void show(const StatusMenu& menu);
  void hide();
  // Whether a StatusNotifierItem host is on the bus now.
  bool host_present() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velto
