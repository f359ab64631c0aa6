/*
 * Drives a real GTK window through the shell::Window interface from whichever thread a test uses.
 * Each interface operation is wrapped in a function that on_gtk_thread() runs directly or hands to
 * the main loop, so the members it touches need no lock. unminimize(), the state handler and
 * focus() share restoring_, which bridges the time until the window manager has restored the
 * window.
 */
#include "gtk_test_window.h"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>

#include <future>

namespace testing_support {

GtkTestWindow::GtkTestWindow(const std::string& title)
    : window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)) {
  gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), 640, 400);
  // Realizing creates the X window without showing it, so xid() and the state queries work while
  // the window is still hidden.
  gtk_widget_realize(window_);
  // The first state event without the iconified bit shows that the window is back, which ends the
  // exception focus() makes for a pending restore.
  g_signal_connect(window_, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer self) {
                     if ((event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) == 0) {
                       static_cast<GtkTestWindow*>(self)->restoring_ = false;
                     }
                     // FALSE lets the other handlers of this event run.
                     return FALSE;
                   }),
                   this);
}

// Destroys the widget on the calling thread without handing over, so this must run on the GTK
// thread.
GtkTestWindow::~GtkTestWindow() { gtk_widget_destroy(window_); }

unsigned long GtkTestWindow::xid() const { return GDK_WINDOW_XID(gtk_widget_get_window(window_)); }

// Calls from the GTK thread run at once, because waiting there for the main loop would block the
// very thread that has to run it. Other threads queue the operation and block until it has run, so
// they need a running main loop and must hold no lock that the GTK thread may want.
template <typename Result>
Result GtkTestWindow::on_gtk_thread(std::function<Result()> operation) {
  if (std::this_thread::get_id() == gtk_thread_) return operation();
  struct Call {
    std::function<Result()> operation;
    std::promise<Result> answer;
  } call{std::move(operation), {}};
  std::future<Result> answer = call.answer.get_future();
  // A source on the default context, never g_main_context_invoke: that would run the operation
  // right here when no thread happens to own the context.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) {
        auto* pending = static_cast<Call*>(data);
        pending->answer.set_value(pending->operation());
        // The source must run once only: a second set_value would throw, and `call` is gone after
        // the caller returns.
        return G_SOURCE_REMOVE;
      },
      &call, nullptr);
  // `call` lives on this stack frame and the source has a bare pointer to it, so this wait must
  // not be given a timeout.
  return answer.get();
}

// This is GTK's own show flag: a minimized window still counts as visible.
std::expected<bool, std::string> GtkTestWindow::is_visible() {
  return on_gtk_thread<std::expected<bool, std::string>>(
      [this]() -> std::expected<bool, std::string> { return gtk_widget_get_visible(window_); });
}

std::expected<bool, std::string> GtkTestWindow::is_minimized() {
  return on_gtk_thread<std::expected<bool, std::string>>(
      [this]() -> std::expected<bool, std::string> {
        GdkWindow* gdk = gtk_widget_get_window(window_);
        if (gdk == nullptr) return std::unexpected(std::string("not realised"));
        // GDK's state follows the window manager's events, so it may still say minimized right
        // after unminimize().
        return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
      });
}

// While a global shortcut's key is held, its grab takes the keyboard focus from every window and
// GTK reports the window as inactive; the window manager's active window does not change.
std::expected<bool, std::string> GtkTestWindow::is_focused() {
  return on_gtk_thread<std::expected<bool, std::string>>(
      [this]() -> std::expected<bool, std::string> {
        GdkWindow* gdk = gtk_widget_get_window(window_);
        GdkScreen* screen = gtk_widget_get_screen(window_);
        // Without a window manager that supports the property, GTK's own idea of the active window
        // is the only answer left.
        if (gdk == nullptr || !gdk_x11_screen_supports_net_wm_hint(
                                  screen, gdk_atom_intern_static_string("_NET_ACTIVE_WINDOW"))) {
          return gtk_window_is_active(GTK_WINDOW(window_)) != FALSE;
        }
        Display* display = GDK_WINDOW_XDISPLAY(gdk);
        Atom property = gdk_x11_get_xatom_by_name_for_display(gdk_window_get_display(gdk),
                                                              "_NET_ACTIVE_WINDOW");
        Atom type;
        int format;
        unsigned long count, remaining;
        unsigned char* data = nullptr;
        // The trap keeps an X error during the query from ending the process; the status and data
        // checks below then yield false.
        gdk_x11_display_error_trap_push(gdk_window_get_display(gdk));
        int status = XGetWindowProperty(display, GDK_ROOT_WINDOW(), property, 0, 1, False,
                                        XA_WINDOW, &type, &format, &count, &remaining, &data);
        gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(gdk));
        // `::Window` is the X11 id type; plain `Window` would here name the base class
        // shell::Window.
        bool active = status == Success && data != nullptr && count == 1 &&
                      reinterpret_cast<::Window*>(data)[0] == GDK_WINDOW_XID(gdk);
        if (data != nullptr) XFree(data);
        return active;
      });
}

std::expected<void, std::string> GtkTestWindow::unminimize() {
  return on_gtk_thread<std::expected<void, std::string>>(
      [this]() -> std::expected<void, std::string> {
        GdkWindow* gdk = gtk_widget_get_window(window_);
        // The flag is set only for a window that is minimized now. Otherwise no restoring event
        // need follow, and a stale flag would let focus() bring back a window minimized later.
        if (gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0) {
          restoring_ = true;
        }
        gtk_window_deiconify(GTK_WINDOW(window_));
        return {};
      });
}

std::expected<void, std::string> GtkTestWindow::show() {
  return on_gtk_thread<std::expected<void, std::string>>(
      [this]() -> std::expected<void, std::string> {
        gtk_widget_show(window_);
        return {};
      });
}

std::expected<void, std::string> GtkTestWindow::hide() {
  return on_gtk_thread<std::expected<void, std::string>>(
      [this]() -> std::expected<void, std::string> {
        gtk_widget_hide(window_);
        return {};
      });
}

std::expected<void, std::string> GtkTestWindow::focus(std::uint32_t timestamp) {
  return on_gtk_thread<std::expected<void, std::string>>(
      [this, timestamp]() -> std::expected<void, std::string> {
        GdkWindow* gdk = gtk_widget_get_window(window_);
        // GDK's iconified state changes only when the window manager has restored the window;
        // a focus request right after unminimize() is for a window on its way back.
        bool minimized = gdk != nullptr &&
                         (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0 &&
                         !restoring_;
        // Presenting would itself show a hidden window or restore a minimized one, so these cases
        // return success without doing anything.
        if (!gtk_widget_get_visible(window_) || gdk == nullptr || minimized) return {};
        // A timestamp of 0 means the caller has none. The server's current time stands in, since
        // window managers may refuse focus to a request that looks older than the last user
        // action.
        std::uint32_t time = timestamp != 0 ? timestamp : gdk_x11_get_server_time(gdk);
        gtk_window_present_with_time(GTK_WINDOW(window_), time);
        return {};
      });
}

// GTK replaces the earlier hints on each call, so both limits are sent together from the
// remembered fields. A maximum of 0 or less means unlimited: after set_min_size(960, 620) alone,
// the hints are at least 960x620 and at most 32767x32767. Call it on the GTK thread.
void GtkTestWindow::apply_size_hints() {
  GdkGeometry geometry{};
  geometry.min_width = min_width_;
  geometry.min_height = min_height_;
  geometry.max_width = max_width_ > 0 ? max_width_ : G_MAXSHORT;
  geometry.max_height = max_height_ > 0 ? max_height_ : G_MAXSHORT;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

std::expected<void, std::string> GtkTestWindow::set_min_size(int width, int height) {
  return on_gtk_thread<std::expected<void, std::string>>(
      [=, this]() -> std::expected<void, std::string> {
        // Stored inside the operation, so these fields are touched on the GTK thread only.
        min_width_ = width;
        min_height_ = height;
        apply_size_hints();
        return {};
      });
}

std::expected<void, std::string> GtkTestWindow::set_max_size(int width, int height) {
  return on_gtk_thread<std::expected<void, std::string>>(
      [=, this]() -> std::expected<void, std::string> {
        max_width_ = width;
        max_height_ = height;
        apply_size_hints();
        return {};
      });
}

std::expected<void, std::string> GtkTestWindow::set_size(int width, int height) {
  return on_gtk_thread<std::expected<void, std::string>>(
      [=, this]() -> std::expected<void, std::string> {
        // This is a request: the window manager decides the final size, and it may take effect
        // after the call returns.
        gtk_window_resize(GTK_WINDOW(window_), width, height);
        return {};
      });
}

shell::Window* GtkTestWindow::find_window(std::string_view label) {
  // The pointer is not owned by the caller and is valid only while this object lives.
  return label == "main" ? this : nullptr;
}

}  // namespace testing_support
