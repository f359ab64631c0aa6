// The native window: one GtkWindow made from the configured window settings, behind
// shell::Window.
//
// Threading: the shell::Window operations may be called from any thread (they are carried out
// on the event-loop thread, the caller waits for the answer); everything else, construction and
// destruction included, happens on the event-loop thread.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "shell/config.h"
#include "shell/window.h"

namespace shell {

class NativeWindow final : public Window {
 public:
  // Creates the window hidden, with its title, frame, size, size policy and icon, and the
  // background colour painted before its content draws. `on_destroyed` runs once GTK has
  // destroyed the window (closed by the user, by close() or with the object).
  NativeWindow(const WindowSettings& settings, const AppIdentity& identity,
               std::function<void()> on_destroyed);
  ~NativeWindow() override;
  NativeWindow(const NativeWindow&) = delete;
  NativeWindow& operator=(const NativeWindow&) = delete;

  std::string_view label() const override { return label_; }
  std::expected<bool, std::string> is_visible() override;
  std::expected<bool, std::string> is_minimized() override;
  std::expected<bool, std::string> is_focused() override;
  std::expected<void, std::string> unminimize() override;
  std::expected<void, std::string> show() override;
  std::expected<void, std::string> hide() override;
  std::expected<void, std::string> focus(std::uint32_t timestamp) override;
  std::expected<void, std::string> set_min_size(int width, int height) override;
  std::expected<void, std::string> set_max_size(int width, int height) override;
  std::expected<void, std::string> set_size(int width, int height) override;

  // Event-loop thread only.
  // Puts `content` in the window at the configured size and applies the start-up state
  // (fullscreen, maximised, shown when the settings say `visible`).
  void set_content(GtkWidget* content);
  // The mouse press a later start_dragging() moves the window with.
  void remember_press(const GdkEventButton& press);
  std::expected<void, std::string> minimize();
  std::expected<void, std::string> close();
  std::expected<void, std::string> start_dragging();
  std::expected<void, std::string> toggle_maximize();
  bool is_open() const { return window_ != nullptr; }
  GtkWindow* gtk_window() const { return window_; }
  const WindowSettings& settings() const { return settings_; }

 private:
  std::expected<void, std::string> require_open() const;
  void apply_size_limits();

  const WindowSettings& settings_;
  std::string label_;
  std::function<void()> on_destroyed_;
  GtkWindow* window_ = nullptr;  // owned by GTK's toplevel list until destroyed
  GtkWidget* content_ = nullptr;
  struct Press {
    guint button;
    double x_root, y_root;
    guint32 time;
  };
  std::optional<Press> last_press_;
  bool maximized_ = false;
  bool restoring_ = false;  // unminimize() asked, the window manager has not restored it yet
  std::optional<std::pair<int, int>> min_size_, max_size_;
};

// On X11, whether the window manager's _NET_ACTIVE_WINDOW is `window`; nullopt elsewhere or
// when the window manager does not say.
std::optional<bool> is_active_on_x11(GtkWindow* window);

}  // namespace shell
