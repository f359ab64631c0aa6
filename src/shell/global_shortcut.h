// System-wide keyboard shortcuts on X11: passive key grabs on the root window.
//
// The service has its own connection to the X display and reads it from a GSource attached to
// a GLib main context (the default one unless told otherwise), so every Xlib call it makes runs
// on that context's thread and no XInitThreads() is needed for it. Handlers run on that thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _GMainContext GMainContext;

namespace shell {

enum ShortcutModifier : unsigned {
  shortcut_shift = 1u << 0,
  shortcut_control = 1u << 1,
  shortcut_alt = 1u << 2,
  shortcut_super = 1u << 3,
};

// A key (an X keysym name such as "F3") with an exact set of modifiers. The lock keys (CapsLock,
// NumLock, ScrollLock) are never part of a shortcut: it fires whatever their state.
struct Shortcut {
  std::string key;
  unsigned modifiers = 0;
  bool operator==(const Shortcut&) const = default;
};

enum class KeyState { pressed, released };

// Called once when a registered shortcut is pressed and once when it is released; the key's
// auto-repeat is not reported. `timestamp` is the X server time of the key event, fit for
// focusing a window in answer to it.
using ShortcutHandler =
    std::function<void(const Shortcut& shortcut, KeyState state, std::uint32_t timestamp)>;

class GlobalShortcuts {
 public:
  // Connects nothing yet: the display is opened by the first register_shortcut, so a missing
  // display is a registration failure, not a failure to create the service.
  static std::expected<std::unique_ptr<GlobalShortcuts>, std::string> create(
      ShortcutHandler handler, GMainContext* context = nullptr);
  ~GlobalShortcuts();
  GlobalShortcuts(const GlobalShortcuts&) = delete;
  GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

  // Grabs the shortcut on the root window, with every combination of the lock modifiers. Fails
  // when there is no display, the key name is unknown or has no key on this keyboard, or another
  // client already holds the combination (then nothing of it stays grabbed). Call it on the
  // context's thread.
  std::expected<void, std::string> register_shortcut(const Shortcut& shortcut);
  bool is_registered(const Shortcut& shortcut) const;
  std::vector<Shortcut> registered() const;

 private:
  struct State;
  explicit GlobalShortcuts(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace shell
