/*
 * Every way of toggling the window "main" ends in toggle_main_window: it passes the debounce,
 * finds the window in the registry, lets decide_toggle choose from the window's state, then hides
 * it, shows it or does both. The key path is set up once by start_f3_everywhere, whose service
 * calls f3_handler's closure on each key event. The debounce is the one piece of state kept here,
 * and it guards toggles only: a second launch without "--toggle" shows the window directly.
 */
#include "window_toggle.h"

#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "hyprland.h"

namespace velto {
namespace {

// A failed query counts as false.
bool answered_true(const std::expected<bool, std::string>& answer) {
  return answer.has_value() && *answer;
}

// Built on the first call; the language makes that initialisation safe when several threads arrive
// together.
ToggleDebounce& process_debounce() {
  static ToggleDebounce debounce;
  return debounce;
}

}  // namespace

bool is_wayland_session() {
  if (std::getenv("WAYLAND_DISPLAY") != nullptr) return true;
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return type != nullptr && g_utf8_validate(type, -1, nullptr) && std::strcmp(type, "wayland") == 0;
}

// The lock covers both the comparison and the new stamp, so two simultaneous requests cannot both
// pass. With one accepted at 0 ms, requests at 100 and 249 ms are dropped and one at 250 ms is
// accepted.
bool ToggleDebounce::accept(std::chrono::steady_clock::time_point now) {
  std::lock_guard guard(lock_);
  if (last_toggle_ && now - *last_toggle_ < toggle_debounce) return false;
  last_toggle_ = now;
  return true;
}

// A failed visibility or focus query leads to showing the window, so hiding needs a positive
// answer to both.
ToggleAction decide_toggle(shell::Window& window, bool wayland_session) {
  if (!answered_true(window.is_visible())) return ToggleAction::show;
  if (answered_true(window.is_minimized())) return ToggleAction::show;
  if (answered_true(window.is_focused())) return ToggleAction::hide;
  // Visible behind other windows. Wayland offers no way to raise it on request, so it is hidden
  // and shown again, which maps it on top.
  return wayland_session ? ToggleAction::hide_then_show : ToggleAction::show;
}

void toggle_main_window(shell::WindowRegistry& windows, std::uint32_t timestamp) {
  // Stamped before the lookup, so a toggle with no window still counts for the debounce.
  if (!process_debounce().accept(std::chrono::steady_clock::now())) return;
  shell::Window* window = windows.find_window(main_window_label);
  if (window == nullptr) return;
  switch (decide_toggle(*window, is_wayland_session())) {
    case ToggleAction::show:
      show_main_window(*window, timestamp);
      break;
    case ToggleAction::hide:
      hide_main_window(*window);
      break;
    case ToggleAction::hide_then_show:
      hide_main_window(*window);
      show_main_window(*window, timestamp);
      break;
  }
}

void show_main_window(shell::Window& window, std::uint32_t timestamp) {
  (void)window.unminimize();
  present_main_window(window, timestamp);
}

void present_main_window(shell::Window& window, std::uint32_t timestamp) {
  // The size is imposed on every presentation: whatever resized the window, it comes back as
  // designed.
  auto [width, height] = window.configured_size();
  (void)window.set_min_size(width, height);
  (void)window.set_max_size(width, height);
  (void)window.set_size(width, height);
  (void)window.show();
  (void)window.focus(timestamp);
  place_on_hyprland(width, height);
}

void hide_main_window(shell::Window& window) { (void)window.hide(); }

shell::Shortcut f3_shortcut() { return shell::Shortcut{.key = "F3", .modifiers = 0}; }

// The closure keeps a reference to the registry, which must outlive every copy of the handler.
shell::ShortcutHandler f3_handler(shell::WindowRegistry& windows) {
  return
      [&windows](const shell::Shortcut& shortcut, shell::KeyState state, std::uint32_t timestamp) {
        if (shortcut == f3_shortcut() && state == shell::KeyState::pressed) {
          toggle_main_window(windows, timestamp);
        }
      };
}

bool register_f3(shell::GlobalShortcuts& shortcuts) {
  std::expected<void, std::string> registered = shortcuts.register_shortcut(f3_shortcut());
  if (!registered) {
    std::cerr << "velto: F3 is not available everywhere: " << registered.error() << "\n"
              << std::flush;
    return false;
  }
  return true;
}

// There are three outcomes to tell apart: an error when the service cannot be created, a null
// pointer as a success in a Wayland session, and a service otherwise.
std::expected<std::unique_ptr<shell::GlobalShortcuts>, std::string> start_f3_everywhere(
    shell::WindowRegistry& windows, shell::ShortcutHandler observe) {
  if (is_wayland_session()) return nullptr;
  auto toggle = f3_handler(windows);
  auto created = shell::GlobalShortcuts::create(
      [toggle, observe = std::move(observe)](const shell::Shortcut& shortcut, shell::KeyState state,
                                             std::uint32_t time) {
        // Calling an empty std::function throws, and `observe` is empty by default.
        if (observe) observe(shortcut, state, time);
        toggle(shortcut, state, time);
      });
  if (!created) return std::unexpected(created.error());
  // The answer is dropped on purpose: the service is returned even without F3, and f3_everywhere
  // tells the two cases apart.
  register_f3(**created);
  return std::move(*created);
}

bool f3_everywhere(const shell::GlobalShortcuts* shortcuts) {
  return shortcuts != nullptr && shortcuts->is_registered(f3_shortcut());
}

void on_second_launch(shell::WindowRegistry& windows, const std::vector<std::string>& argv,
                      const std::string& /*cwd*/) {
  if (std::ranges::find(argv, std::string_view("--toggle")) != argv.end()) {
    toggle_main_window(windows);
    return;
  }
  // No debounce and no decision here: repeated launches never hide the window.
  if (shell::Window* window = windows.find_window(main_window_label)) show_main_window(*window);
}

}  // namespace velto
