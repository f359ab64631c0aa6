// The native window: one GtkWindow made from the configured window settings, behind
// shell::Window.
//
// The window maps only once its content has painted its first frame, so that the first thing
// seen is the page, not an empty background. Until then the content renders in an offscreen
// stage (an unmapped window would count as hidden to the engine and never paint); requests to
// show or focus the window wait for that moment, or for a short bound if the content never says.
//
// Threading: the shell::Window operations may be called from any thread (they are carried out
// on the event-loop thread, the caller waits for the answer); everything else, construction and
// destruction included, happens on the event-loop thread.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "shell/config.h"
#include "shell/owned.h"
#include "shell/window.h"

namespace shell {

// How long a window waits for its content's first frame before it shows anyway.
inline constexpr std::chrono::milliseconds first_frame_wait{1500};

class NativeWindow final : public Window {
 public:
  // Creates the window hidden, with its title, frame, size, size policy and icon, and the
  // background colour painted before its content draws. `on_destroyed` runs once GTK has
  // destroyed the window (closed by the user, by close() or with the object). `frame_wait`
  // bounds the wait for the content's first frame.
  NativeWindow(const WindowSettings& settings, const AppIdentity& identity,
               std::function<void()> on_destroyed,
               std::chrono::milliseconds frame_wait = first_frame_wait);
  ~NativeWindow() override;
  NativeWindow(const NativeWindow&) = delete;
  NativeWindow& operator=(const NativeWindow&) = delete;

  std::string_view label() const override { return label_; }
  WindowSize configured_size() const override { return {settings_.width, settings_.height}; }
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
  // Stages `content` at the configured size and applies the start-up state (fullscreen,
  // maximised, shown when the settings say `visible`); the content moves into the window at
  // content_painted() or once the wait for it has passed.
  void set_content(GtkWidget* content);
  // The content has painted its first frame: it moves into the window, and the window shows if
  // it was asked to meanwhile. Later calls change nothing.
  void content_painted();
  // Whether the content still waits for its first frame in the stage.
  bool content_staged() const { return stage_ != nullptr; }
  // Lays `picture` over the content, at its top left, until uncover(): what shows while the
  // content draws itself anew. It takes the mouse presses meant for the content meanwhile.
  // `drawn` runs once, when the picture's first frame has been drawn, unless uncovered before.
  void cover(Owned<cairo_surface_t, &cairo_surface_destroy> picture, std::function<void()> drawn);
  void uncover();
  bool covered() const { return cover_ != nullptr; }
  // Runs on the event-loop thread each time the window is about to show.
  void set_before_show(std::function<void()> before_show) { before_show_ = std::move(before_show); }
  // The mouse press a later start_dragging() moves the window with.
  void remember_press(const GdkEventButton& press);
  // Decides each request to close the window (the window manager's, or close()): when
  // `keeps_open` answers true it has dealt with the request (hidden the window, say) and the
  // window stays; otherwise, or without one, the window is destroyed.
  void set_close_request(std::function<bool()> keeps_open) { keeps_open_ = std::move(keeps_open); }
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
  void present(std::uint32_t timestamp);
  void destroy_stage();
  void cover_was_drawn();

  static void destroy_source(GSource* source) {
    g_source_destroy(source);
    g_source_unref(source);
  }

  const WindowSettings& settings_;
  std::string label_;
  std::function<void()> on_destroyed_;
  std::function<bool()> keeps_open_;
  std::function<void()> before_show_;
  GtkWindow* window_ = nullptr;   // owned by GTK's toplevel list until destroyed
  GtkWidget* content_ = nullptr;  // the overlay that holds the page's widget
  GtkWidget* cover_ = nullptr;    // a drawing over the content, when covered
  Owned<cairo_surface_t, &cairo_surface_destroy> cover_picture_;
  std::function<void()> cover_drawn_;
  Owned<GSource, &NativeWindow::destroy_source> cover_drawn_idle_;
  std::chrono::milliseconds frame_wait_;
  // While the content waits for its first frame: the offscreen window it renders in, the bound
  // of the wait, and what was asked of the window meanwhile.
  GtkWidget* stage_ = nullptr;  // owned by GTK's toplevel list until destroyed
  Owned<GSource, &NativeWindow::destroy_source> frame_wait_timeout_;
  bool show_waiting_ = false;
  std::optional<std::uint32_t> focus_waiting_;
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
