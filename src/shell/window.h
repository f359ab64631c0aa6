// A top-level window of the shell, as the program's own units see it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace shell {

// A size in logical pixels.
struct WindowSize {
  int width = 0;
  int height = 0;
  bool operator==(const WindowSize&) const = default;
};

// Operations on one window. Every member may be called from any thread: a call made on another
// thread than the event-loop thread is carried out on the event-loop thread, and the calling
// thread waits for its answer. Failures are texts; callers that do not care ignore them.
class Window {
 public:
  virtual ~Window() = default;

  virtual std::string_view label() const = 0;
  // The size the configuration gives the window.
  virtual WindowSize configured_size() const = 0;

  virtual std::expected<bool, std::string> is_visible() = 0;
  virtual std::expected<bool, std::string> is_minimized() = 0;
  // Whether the desktop holds this window as its active one. A global shortcut's key grab takes
  // the keyboard focus from every window while the key is held (GTK then reports the window as
  // inactive); that must not change the answer, or F3 could never hide a focused window. On X11
  // answer from the window manager's _NET_ACTIVE_WINDOW.
  virtual std::expected<bool, std::string> is_focused() = 0;

  virtual std::expected<void, std::string> unminimize() = 0;
  virtual std::expected<void, std::string> show() = 0;
  virtual std::expected<void, std::string> hide() = 0;
  // Brings the window to the front with keyboard focus. Window managers refuse focus to a
  // request without a fresh timestamp: pass the X server time of the event that caused it, or 0
  // to let the shell take the display's current time. Skipped while minimised or not visible;
  // a window whose unminimize() was asked counts as restored even before the window manager has
  // answered, so that unminimize() then focus() brings a minimised window to the front.
  virtual std::expected<void, std::string> focus(std::uint32_t timestamp) = 0;
  // Sizes in logical pixels.
  virtual std::expected<void, std::string> set_min_size(int width, int height) = 0;
  virtual std::expected<void, std::string> set_max_size(int width, int height) = 0;
  virtual std::expected<void, std::string> set_size(int width, int height) = 0;
};

// Finds a window of the application by its label. Safe from any thread. A window that has been
// closed is no longer found; a Window returned earlier stays valid (its operations then fail).
class WindowRegistry {
 public:
  virtual ~WindowRegistry() = default;
  virtual Window* find_window(std::string_view label) = 0;
};

}  // namespace shell
