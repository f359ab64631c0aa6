// Showing, hiding and presenting the window "main": the debounced toggle reached by the global F3
// key, the page's window_toggle command and a second launch with "--toggle".
//
// All routines may run on any thread: shell::Window carries window operations to the event-loop
// thread. `timestamp` is the X server time of the event that caused the call (the F3 key event);
// 0 lets the shell take the display's current time (page calls, second launches).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/global_shortcut.h"
#include "shell/window.h"

namespace velto {

inline constexpr std::string_view main_window_label = "main";
inline constexpr std::chrono::milliseconds toggle_debounce{250};

// WAYLAND_DISPLAY present (even empty), or XDG_SESSION_TYPE exactly "wayland". Read at each call.
bool is_wayland_session();

// Accepts a toggle unless the last accepted one is less than 250 ms old; a dropped request
// leaves the last accepted time as it was.
class ToggleDebounce {
 public:
  bool accept(std::chrono::steady_clock::time_point now);

 private:
  std::mutex lock_;
  std::optional<std::chrono::steady_clock::time_point> last_toggle_;
};

enum class ToggleAction { show, hide, hide_then_show };
// Asks the window's visible, minimised and focused states, in that order and only as far as
// needed; a failed query counts as false.
ToggleAction decide_toggle(shell::Window& window, bool wayland_session);

// The debounced toggle on the window "main" (process-wide debounce).
void toggle_main_window(shell::WindowRegistry& windows, std::uint32_t timestamp = 0);
// Unminimise, then present.
void show_main_window(shell::Window& window, std::uint32_t timestamp = 0);
// Fix the size to the window's configured one (minimum, maximum, size), show, focus, then
// place_on_hyprland at that size. Each step's failure is ignored.
void present_main_window(shell::Window& window, std::uint32_t timestamp = 0);
void hide_main_window(shell::Window& window);

// F3 with no modifier (the lock keys do not count).
shell::Shortcut f3_shortcut();
// The global-shortcut handler: toggles on F3 pressed, ignores its release and other shortcuts.
shell::ShortcutHandler f3_handler(shell::WindowRegistry& windows);
// Registers F3 on the service. On failure writes "velto: F3 is not available everywhere: " and
// the reason to standard error and answers false; start-up goes on.
bool register_f3(shell::GlobalShortcuts& shortcuts);
// F3 everywhere at start-up: outside Wayland, the global-shortcut service with F3 registered
// (register_f3 reports a failure; start-up goes on); in a Wayland session, null. `observe`, if
// given, sees each key event before the toggle does.
std::expected<std::unique_ptr<shell::GlobalShortcuts>, std::string> start_f3_everywhere(
    shell::WindowRegistry& windows, shell::ShortcutHandler observe = {});
// The f3_everywhere command: whether the service exists (null in a Wayland session) and holds F3.
bool f3_everywhere(const shell::GlobalShortcuts* shortcuts);

// The single-instance callback: "--toggle" as a whole element anywhere in argv toggles (with the
// debounce); anything else brings the window "main" forward. The working directory is unused.
void on_second_launch(shell::WindowRegistry& windows, const std::vector<std::string>& argv,
                      const std::string& cwd);

}  // namespace velto
