#include "shell/native_window.h"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>

#include <utility>

#include "shell/main_thread.h"

namespace shell {
namespace {

const std::string closed_error = "the window is closed";

// A window that is not realized has no surface yet and counts as not iconified.
bool is_iconified(GtkWindow* window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  return surface != nullptr && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

// The rows hold four bytes per pixel without padding: an icon 32 pixels wide has rows of 128
// bytes. Without pixels no icon is set.
void set_icon(GtkWindow* window, const AppIdentity& identity) {
  if (identity.icon_rgba.empty()) return;
  // The pixels are compiled in and outlive the pixbuf: no copy, no free function.
  g_autoptr(GdkPixbuf) icon = gdk_pixbuf_new_from_data(
      identity.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, identity.icon_width,
      identity.icon_height, identity.icon_width * 4, nullptr, nullptr);
  gtk_window_set_icon(window, icon);
}

// The window's own background shows before its content's first frame.
void paint_background(GtkWindow* window, const Rgba& colour) {
  g_autoptr(GtkCssProvider) css = gtk_css_provider_new();
  auto rule = "window { background-color: rgba(" + std::to_string(colour.red) + "," +
              std::to_string(colour.green) + "," + std::to_string(colour.blue) + "," +
              std::to_string(colour.alpha / 255.0) + "); }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  // Attached to this window's style context alone, so the rule does not reach the widgets inside
  // it.
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                 GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace

NativeWindow::NativeWindow(const WindowSettings& settings, const AppIdentity& identity,
                           std::function<void()> on_destroyed, std::chrono::milliseconds frame_wait)
    : settings_(settings),
      label_(settings.label),
      on_destroyed_(std::move(on_destroyed)),
      frame_wait_(frame_wait) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_widget_set_name(GTK_WIDGET(window_), label_.c_str());
  gtk_window_set_title(window_, std::string(settings.title).c_str());
  gtk_window_set_decorated(window_, settings.decorations);
  gtk_window_set_resizable(window_, settings.resizable);
  gtk_window_set_default_size(window_, settings.width, settings.height);
  if (settings.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  gtk_window_set_skip_taskbar_hint(window_, settings.skip_taskbar);
  gtk_window_set_keep_above(window_, settings.always_on_top);
  gtk_window_set_accept_focus(window_, settings.focus);
  gtk_window_set_deletable(window_, settings.closable);
  set_icon(window_, identity);
  paint_background(window_, settings.background_color);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<NativeWindow*>(data);
                     self->window_ = nullptr;
                     self->destroy_stage();
                     self->content_ = nullptr;
                     self->cover_ = nullptr;
                     if (self->on_destroyed_) self->on_destroyed_();
                   }),
                   this);
  g_signal_connect(window_, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* self = static_cast<NativeWindow*>(data);
                     return self->keeps_open_ && self->keeps_open_() ? TRUE : FALSE;
                   }),
                   this);
  g_signal_connect(
      window_, "window-state-event",
      G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
        if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) != 0)
          static_cast<NativeWindow*>(data)->restoring_ = false;
        return FALSE;
      }),
      this);
}

NativeWindow::~NativeWindow() {
  destroy_stage();
  if (window_ == nullptr) return;
  // Disconnected before the destroy, so that the destructor does not trigger on_destroyed_.
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(GTK_WIDGET(window_));
}

// Ends the waiting phase and can be called repeatedly. The timer goes first because it holds a
// bare `this`. Content still inside the stage is destroyed with it.
void NativeWindow::destroy_stage() {
  frame_wait_timeout_.reset();
  if (stage_ == nullptr) return;
  // stage_ is null before the widget goes, so code reached from its destroy signals does not see a
  // dying stage.
  gtk_widget_destroy(std::exchange(stage_, nullptr));
}

void NativeWindow::set_content(GtkWidget* content) {
  if (window_ == nullptr) return;
  // The content sits in an overlay, so that a picture can lie over it while it draws anew.
  content_ = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(content_), content);
  gtk_widget_show(content);
  gtk_widget_set_size_request(content_, settings_.width, settings_.height);
  // The window exists on the display from now on (its id, its place), mapped or not; realized,
  // it keeps the content realized too when the content moves in, and so keeps its last frame.
  gtk_widget_realize(GTK_WIDGET(window_));
  stage_ = gtk_offscreen_window_new();
  gtk_widget_realize(stage_);
  // Embedded, the stage takes the window's scale (on Wayland it would otherwise stay at 1), so
  // the first frame is drawn for the window it moves into.
  gdk_offscreen_window_set_embedder(gtk_widget_get_window(stage_),
                                    gtk_widget_get_window(GTK_WIDGET(window_)));
  gtk_container_add(GTK_CONTAINER(stage_), content_);
  gtk_widget_show(content_);
  gtk_widget_show(stage_);
  frame_wait_timeout_.reset(g_timeout_source_new(static_cast<guint>(frame_wait_.count())));
  g_source_set_callback(
      frame_wait_timeout_.get(),
      +[](gpointer data) -> gboolean {
        static_cast<NativeWindow*>(data)->content_painted();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_source_attach(frame_wait_timeout_.get(), g_main_context_get_thread_default());
  if (settings_.fullscreen) gtk_window_fullscreen(window_);
  if (settings_.maximized && settings_.resizable) gtk_window_maximize(window_);
  show_waiting_ = settings_.visible;
}

void NativeWindow::content_painted() {
  // A repeated call, for instance a paint after the timeout, finds no stage and returns.
  if (stage_ == nullptr || window_ == nullptr) return;
  // Moved realized: the content keeps what it has drawn instead of waiting for a new frame.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_widget_reparent(content_, GTK_WIDGET(window_));
  // The stage goes only after the content has left it, since destroying a container destroys its
  // children.
  G_GNUC_END_IGNORE_DEPRECATIONS
  destroy_stage();
  // Consumes the wish: a window that was hidden while waiting, or never asked to show, stays
  // unmapped with its content in place.
  if (!std::exchange(show_waiting_, false)) return;
  gtk_widget_show(GTK_WIDGET(window_));
  // The value is optional so that a stored timestamp of 0 still counts as a focus request.
  if (auto timestamp = std::exchange(focus_waiting_, std::nullopt)) present(*timestamp);
}

void NativeWindow::cover(Owned<cairo_surface_t, &cairo_surface_destroy> picture,
                         std::function<void()> drawn) {
  if (content_ == nullptr || picture == nullptr) return;
  uncover();
  cover_picture_ = std::move(picture);
  cover_drawn_ = std::move(drawn);
  cover_ = gtk_drawing_area_new();
  gtk_widget_add_events(cover_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_SCROLL_MASK);
  g_signal_connect(cover_, "draw",
                   G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer data) -> gboolean {
                     auto* self = static_cast<NativeWindow*>(data);
                     // Drawn as it was taken, its device scale included: the page's top left
                     // at the content's.
                     cairo_set_source_surface(cr, self->cover_picture_.get(), 0, 0);
                     cairo_paint(cr);
                     self->cover_was_drawn();
                     return TRUE;
                   }),
                   this);
  // Presses on the picture stop there: it is not the page.
  g_signal_connect(cover_, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  gtk_overlay_add_overlay(GTK_OVERLAY(content_), cover_);
  gtk_widget_show(cover_);
}

// Told once the frame that draws the picture is done: from an idle callback after the paint.
void NativeWindow::cover_was_drawn() {
  if (!cover_drawn_ || cover_drawn_idle_) return;
  cover_drawn_idle_.reset(g_idle_source_new());
  g_source_set_callback(
      cover_drawn_idle_.get(),
      +[](gpointer data) -> gboolean {
        auto* self = static_cast<NativeWindow*>(data);
        self->cover_drawn_idle_.reset();
        if (auto drawn = std::exchange(self->cover_drawn_, nullptr)) drawn();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_source_attach(cover_drawn_idle_.get(), g_main_context_get_thread_default());
}

void NativeWindow::uncover() {
  if (cover_ != nullptr) gtk_widget_destroy(std::exchange(cover_, nullptr));
  cover_picture_.reset();
  cover_drawn_idle_.reset();
  cover_drawn_ = nullptr;
}

void NativeWindow::remember_press(const GdkEventButton& press) {
  last_press_ = Press{press.button, press.x_root, press.y_root, press.time};
}

// For the operations that run on the caller's thread. The others check inside the work they post,
// because the window can close while that work is queued.
std::expected<void, std::string> NativeWindow::require_open() const {
  if (window_ == nullptr) return std::unexpected(closed_error);
  return {};
}

std::expected<bool, std::string> NativeWindow::is_visible() {
  return run_on_main_thread([this]() -> std::expected<bool, std::string> {
    if (!window_) return std::unexpected(closed_error);
    // A window asked to show counts as shown while it waits for its content's first frame.
    if (stage_ != nullptr) return show_waiting_;
    return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE;
  });
}

std::expected<bool, std::string> NativeWindow::is_minimized() {
  return run_on_main_thread([this]() -> std::expected<bool, std::string> {
    if (!window_) return std::unexpected(closed_error);
    return is_iconified(window_);
  });
}

// On X11 the window manager's _NET_ACTIVE_WINDOW is the truth: while a global key grab is
// active (F3 pressed), X takes the keyboard focus from the window and GTK reports it inactive.
std::optional<bool> is_active_on_x11(GtkWindow* window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  // An empty answer means unknown, not inactive, and sends is_focused() to GTK's own state: on
  // Wayland, before the window is realized, or under a window manager without this property.
  if (surface == nullptr || !GDK_IS_X11_WINDOW(surface)) return std::nullopt;
  GdkDisplay* display = gdk_window_get_display(surface);
  if (!gdk_x11_screen_supports_net_wm_hint(gdk_window_get_screen(surface),
                                           gdk_atom_intern_static_string("_NET_ACTIVE_WINDOW")))
    return std::nullopt;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  // GDK's default handler ends the program on an X error; under the trap a failed read only yields
  // no answer.
  gdk_x11_display_error_trap_push(display);
  int status =
      XGetWindowProperty(GDK_DISPLAY_XDISPLAY(display), GDK_ROOT_WINDOW(),
                         gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW"), 0, 1,
                         False, XA_WINDOW, &type, &format, &count, &remaining, &data);
  gdk_x11_display_error_trap_pop_ignored(display);
  if (status != Success || data == nullptr) return std::nullopt;
  std::unique_ptr<unsigned char, decltype(&XFree)> property(data, &XFree);
  // Xlib hands out 32-bit property items as longs, the size of a Window, so the cast reads one
  // whole item. The count and type are tested first, before the data is read as an id.
  return count == 1 && type == XA_WINDOW &&
         *reinterpret_cast<::Window*>(property.get()) == GDK_WINDOW_XID(surface);
}

std::expected<bool, std::string> NativeWindow::is_focused() {
  return run_on_main_thread([this]() -> std::expected<bool, std::string> {
    if (!window_) return std::unexpected(closed_error);
    if (auto active = is_active_on_x11(window_)) return *active;
    return gtk_window_is_active(window_) != FALSE;
  });
}

std::expected<void, std::string> NativeWindow::unminimize() {
  return run_on_main_thread([this]() -> std::expected<void, std::string> {
    if (!window_) return std::unexpected(closed_error);
    // Deiconifying only asks the window manager. restoring_ bridges the time until the state event
    // arrives, so that focus() is not dropped in between. It stays unset for a window that is not
    // iconified, as no state change would come to clear it.
    if (is_iconified(window_)) restoring_ = true;
    gtk_window_deiconify(window_);
    return {};
  });
}

std::expected<void, std::string> NativeWindow::show() {
  return run_on_main_thread([this]() -> std::expected<void, std::string> {
    if (!window_) return std::unexpected(closed_error);
    if (before_show_ && !gtk_widget_get_visible(GTK_WIDGET(window_))) before_show_();
    if (stage_ != nullptr)
      show_waiting_ = true;
    else
      gtk_widget_show(GTK_WIDGET(window_));
    return {};
  });
}

std::expected<void, std::string> NativeWindow::hide() {
  return run_on_main_thread([this]() -> std::expected<void, std::string> {
    if (!window_) return std::unexpected(closed_error);
    if (stage_ != nullptr) {
      // Hiding drops the waiting focus request too, so a later show does not take the focus on its
      // account.
      show_waiting_ = false;
      focus_waiting_.reset();
    } else {
      gtk_widget_hide(GTK_WIDGET(window_));
    }
    return {};
  });
}

std::expected<void, std::string> NativeWindow::focus(std::uint32_t timestamp) {
  return run_on_main_thread([this, timestamp]() -> std::expected<void, std::string> {
    if (!window_) return std::unexpected(closed_error);
    if (stage_ != nullptr) {
      // Only the latest timestamp is kept. Without a pending show the request is dropped, yet
      // still reported as success.
      if (show_waiting_) focus_waiting_ = timestamp;
      return {};
    }
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
    // The iconified state clears only once the window manager has restored the window; a focus
    // request right after unminimize() is for a window on its way back.
    if (!gtk_widget_get_visible(GTK_WIDGET(window_)) || surface == nullptr ||
        (is_iconified(window_) && !restoring_))
      return {};
    present(timestamp);
    return {};
  });
}

// Needs an open window. A timestamp of 0 means none was given; on X11 the server's current time
// replaces it, because window managers may deny focus to a request without a recent time.
void NativeWindow::present(std::uint32_t timestamp) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
  std::uint32_t time = timestamp;
  if (time == 0 && surface != nullptr && GDK_IS_X11_WINDOW(surface))
    time = gdk_x11_get_server_time(surface);
  gtk_window_present_with_time(window_, time == 0 ? GDK_CURRENT_TIME : time);
}

std::expected<void, std::string> NativeWindow::set_min_size(int width, int height) {
  return run_on_main_thread([=, this]() -> std::expected<void, std::string> {
    if (!window_) return std::unexpected(closed_error);
    min_size_ = {width, height};
    apply_size_limits();
    return {};
  });
}

std::expected<void, std::string> NativeWindow::set_max_size(int width, int height) {
  return run_on_main_thread([=, this]() -> std::expected<void, std::string> {
    if (!window_) return std::unexpected(closed_error);
    max_size_ = {width, height};
    apply_size_limits();
    return {};
  });
}

// GTK replaces all geometry hints at once, so both limits are given together.
void NativeWindow::apply_size_limits() {
  // After set_min_size(400, 300), set_max_size(800, 600) sends both hints; the maximum alone would
  // drop the minimum. A limit that is not set adds no flag, so GTK ignores its zero fields.
  GdkGeometry geometry{};
  int hints = 0;
  if (min_size_) {
    geometry.min_width = min_size_->first;
    geometry.min_height = min_size_->second;
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (max_size_) {
    geometry.max_width = max_size_->first;
    geometry.max_height = max_size_->second;
    hints |= GDK_HINT_MAX_SIZE;
  }
  gtk_window_set_geometry_hints(window_, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
}

std::expected<void, std::string> NativeWindow::set_size(int width, int height) {
  return run_on_main_thread([=, this]() -> std::expected<void, std::string> {
    if (!window_) return std::unexpected(closed_error);
    if (width <= 0 || height <= 0) return std::unexpected("the size must be positive");
    // The content's size request is the window's floor: it follows the new size.
    if (content_ != nullptr) gtk_widget_set_size_request(content_, width, height);
    // Shrinking from 1200x800 to 800x600 works only because the content's request was lowered
    // first.
    gtk_window_resize(window_, width, height);
    return {};
  });
}

std::expected<void, std::string> NativeWindow::minimize() {
  if (auto open = require_open(); !open) return open;
  gtk_window_iconify(window_);
  return {};
}

std::expected<void, std::string> NativeWindow::close() {
  if (auto open = require_open(); !open) return open;
  // Makes an ordinary close request, which a delete-event handler can refuse; window_ turns null
  // only once the window is really destroyed.
  gtk_window_close(window_);
  return {};
}

std::expected<void, std::string> NativeWindow::start_dragging() {
  if (auto open = require_open(); !open) return open;
  if (!last_press_) return std::unexpected("no mouse button is pressed");
  // The window manager takes over the drag and needs the button, root position and time of the
  // press behind it.
  gtk_window_begin_move_drag(window_, static_cast<gint>(last_press_->button),
                             static_cast<gint>(last_press_->x_root),
                             static_cast<gint>(last_press_->y_root), last_press_->time);
  return {};
}

std::expected<void, std::string> NativeWindow::toggle_maximize() {
  if (auto open = require_open(); !open) return open;
  // A window that may not be maximized is left alone, and the call still succeeds.
  if (!settings_.resizable || !settings_.maximizable) return {};
  if (maximized_)
    gtk_window_unmaximize(window_);
  else
    gtk_window_maximize(window_);
  maximized_ = !maximized_;
  return {};
}

}  // namespace shell
