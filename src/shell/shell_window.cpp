/*
 * Builds a GTK window around one WebKit view, loads the asset page into it and carries messages
 * between page and application. A page call arrives in on_script_message, is checked and decoded,
 * goes to Application::dispatch, and its result returns through a PendingReply; deliver() sends
 * messages the other way by running a script. The Window operations hop to the main thread and
 * test window_ there, while the window service's operations expect to be on that thread already
 * and use require_open(). window_ and view_ turn null together in on_destroy, and that is how
 * later calls learn that the window is gone.
 */
#include "shell/shell_window.h"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#include <glib.h>

#include <string>

#include "shell/application.h"
#include "shell/bridge_message.h"
#include "shell/bridge_script.h"
#include "shell/main_thread.h"

namespace shell {
namespace {

const std::string closed_error = "the window is closed";

// A reply that may be answered later: keeps the reply and the page's script context alive.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  // Takes one reference on each object, which the destructor gives back. Both are only borrowed
  // from the signal handler, so without these references a reply sent after it returns would use
  // freed objects.
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  // A failed result is sent as an error message, a successful one as a script value parsed from
  // its JSON text in the context of the page that called.
  void answer(const CallResult& result) {
    if (!result) {
      webkit_script_message_reply_return_error_message(reply, result.error().c_str());
      return;
    }
    // The replace handler turns invalid UTF-8 into the replacement character; the default handler
    // would throw, and the page would get no answer.
    auto text = result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    g_autoptr(JSCValue) value = jsc_value_new_from_json(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
  }
};

}  // namespace

std::string document_address(std::string_view url) {
  std::string path(url);
  if (!path.starts_with('/')) path.insert(0, "/");
  return std::string(asset_origin) + path;
}

bool is_asset_address(std::string_view address) {
  if (!address.starts_with(asset_origin)) return false;
  auto rest = address.substr(asset_origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

ShellWindow::ShellWindow(Application& app, const WindowSettings& settings,
                         WebKitWebContext* context, bool automation)
    : app_(app), settings_(settings), label_(settings.label) {
  content_ = webkit_user_content_manager_new();
  g_autoptr(WebKitUserScript) script =
      webkit_user_script_new(bridge_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  // The signal is connected before the handler name is registered, so that no message can arrive
  // while nobody listens. The part after "::" must equal the registered name.
  g_signal_connect(content_, "script-message-with-reply-received::velto",
                   G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, "velto",
                                                                         nullptr);

  g_autoptr(WebKitSettings) web_settings = webkit_settings_new_with_settings(
      "enable-developer-extras", automation ? TRUE : FALSE,
      "javascript-can-open-windows-automatically", FALSE, "enable-back-forward-navigation-gestures",
      FALSE, "enable-webgl", TRUE, nullptr);
  // The context, content manager and automation flag can only be given while the view is being
  // constructed, hence g_object_new with properties instead of setters afterwards.
  view_ = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content_, "settings",
      web_settings, "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  auto& colour = settings.background_color;
  // GdkRGBA takes fractions from 0 to 1, so a channel of 255 becomes 1.0 and 51 becomes 0.2.
  GdkRGBA background = {colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0,
                        colour.alpha / 255.0};
  webkit_web_view_set_background_color(view_, &background);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  // A crashed or killed web process leaves a blank window: load the interface again.
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason,
                                  gpointer) { webkit_web_view_reload(view); }),
                   nullptr);
  // No default context menu (back, reload, inspect): the interface is not a web page.
  g_signal_connect(view_, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult* hit, gpointer) -> gboolean {
                     // TRUE suppresses the menu. Editable fields return FALSE and keep theirs,
                     // with its cut, copy and paste entries.
                     return !webkit_hit_test_result_context_is_editable(hit);
                   }),
                   nullptr);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_widget_set_name(GTK_WIDGET(window_), label_.c_str());
  gtk_window_set_title(window_, std::string(settings.title).c_str());
  gtk_window_set_decorated(window_, settings.decorations);
  gtk_window_set_resizable(window_, settings.resizable);
  gtk_window_set_default_size(window_, settings.width, settings.height);
  // A window that cannot be resized takes its size from what its child requests and not from the
  // default size, so the view asks for the same width and height.
  gtk_widget_set_size_request(GTK_WIDGET(view_), settings.width, settings.height);
  if (settings.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  gtk_window_set_skip_taskbar_hint(window_, settings.skip_taskbar);
  gtk_window_set_keep_above(window_, settings.always_on_top);
  gtk_window_set_accept_focus(window_, settings.focus);
  gtk_window_set_deletable(window_, settings.closable);
  auto& identity = app.config().identity;
  if (!identity.icon_rgba.empty()) {
    // The pixbuf uses the pixels in place, without copying or freeing them, so the configuration's
    // bytes must outlive the icon. Each row is width * 4 bytes of RGBA: 128 bytes for an icon 32
    // pixels wide.
    g_autoptr(GdkPixbuf) icon = gdk_pixbuf_new_from_data(
        identity.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, identity.icon_width,
        identity.icon_height, identity.icon_width * 4, nullptr, nullptr);
    gtk_window_set_icon(window_, icon);
  }
  // The window's own background shows before the web view's first frame.
  g_autoptr(GtkCssProvider) css = gtk_css_provider_new();
  auto rule = "window { background-color: rgba(" + std::to_string(colour.red) + "," +
              std::to_string(colour.green) + "," + std::to_string(colour.blue) + "," +
              std::to_string(colour.alpha / 255.0) + "); }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)),
                                 GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(
      window_, "window-state-event",
      G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
        // The iconified bit changed in either direction, so a restore asked for by unminimize() is
        // either complete or overtaken by a new minimize; focus() then goes by the real state
        // again.
        if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) != 0)
          static_cast<ShellWindow*>(data)->restoring_ = false;
        return FALSE;
      }),
      this);
  // GTK remembers fullscreen and maximize requests made before the window is shown and applies
  // them when it appears.
  if (settings.fullscreen) gtk_window_fullscreen(window_);
  if (settings.maximized && settings.resizable) gtk_window_maximize(window_);
  // Loading starts even for a window that stays hidden, and only after the policy and message
  // handlers above are connected, so they see the first navigation too.
  webkit_web_view_load_uri(view_, document_address(settings.url).c_str());
  if (settings.visible) gtk_widget_show(GTK_WIDGET(window_));
}

ShellWindow::~ShellWindow() {
  if (window_ != nullptr) {
    // Disconnecting first keeps gtk_widget_destroy from running on_destroy, which would report a
    // closed window to the application from inside this destructor. If the user closed the window
    // earlier, window_ is already null and this block is skipped.
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
  if (content_ != nullptr) {
    // The content manager is reference-counted and the view holds its own reference, so it may
    // outlive this object; its handler must not keep a pointer to it.
    g_signal_handlers_disconnect_by_data(content_, this);
    g_object_unref(content_);
  }
  if (last_press_ != nullptr) gdk_event_free(reinterpret_cast<GdkEvent*>(last_press_));
}

std::expected<void, std::string> ShellWindow::require_open() const {
  if (window_ == nullptr) return std::unexpected(closed_error);
  return {};
}

std::expected<bool, std::string> ShellWindow::is_visible() {
  return run_on_main_thread([this]() -> std::expected<bool, std::string> {
    // The test belongs inside the lambda: the window can be destroyed between the call and the
    // moment this runs on the main thread.
    if (!window_) return std::unexpected(closed_error);
    return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE;
  });
}

std::expected<bool, std::string> ShellWindow::is_minimized() {
  return run_on_main_thread([this]() -> std::expected<bool, std::string> {
    if (!window_) return std::unexpected(closed_error);
    // The GDK window exists only once the widget is realized. A window that was never shown has
    // none and counts as not minimized.
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
    return surface != nullptr && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  });
}

// On X11 the window manager's _NET_ACTIVE_WINDOW is the truth: while a global key grab is
// active (F3 pressed), X takes the keyboard focus from the window and GTK reports it inactive.
static std::optional<bool> is_active_on_x11(GtkWindow* window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  // No answer here, as on Wayland or before the window is realized, makes is_focused() fall back
  // to GTK's own state.
  if (surface == nullptr || !GDK_IS_X11_WINDOW(surface)) return std::nullopt;
  GdkDisplay* display = gdk_window_get_display(surface);
  if (!gdk_x11_screen_supports_net_wm_hint(gdk_window_get_screen(surface),
                                           gdk_atom_intern_static_string("_NET_ACTIVE_WINDOW")))
    return std::nullopt;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  // The trap keeps an X error in this request from reaching GDK's default handler, which would end
  // the program.
  gdk_x11_display_error_trap_push(display);
  int status =
      XGetWindowProperty(GDK_DISPLAY_XDISPLAY(display), GDK_ROOT_WINDOW(),
                         gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW"), 0, 1,
                         False, XA_WINDOW, &type, &format, &count, &remaining, &data);
  gdk_x11_display_error_trap_pop_ignored(display);
  if (status != Success || data == nullptr) return std::nullopt;
  // Xlib returns 32-bit format items as longs, which is the size of ::Window, so the one item
  // asked for can be read directly. Another window's id gives false, which is a definite answer
  // and not a reason to fall back.
  bool active = count == 1 && type == XA_WINDOW &&
                *reinterpret_cast<::Window*>(data) == GDK_WINDOW_XID(surface);
  XFree(data);
  return active;
}

std::expected<bool, std::string> ShellWindow::is_focused() {
  return run_on_main_thread([this]() -> std::expected<bool, std::string> {
    if (!window_) return std::unexpected(closed_error);
    if (auto active = is_active_on_x11(window_)) return *active;
    return gtk_window_is_active(window_) != FALSE;
  });
}

std::expected<void, std::string> ShellWindow::unminimize() {
  return run_on_main_thread([this]() -> std::expected<void, std::string> {
    if (!window_) return std::unexpected(closed_error);
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
    // Set only if the window is iconified now. Otherwise no state change would follow to clear the
    // flag, and focus() could later raise a window the user has minimized.
    if (surface != nullptr && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED) != 0)
      restoring_ = true;
    gtk_window_deiconify(window_);
    return {};
  });
}

std::expected<void, std::string> ShellWindow::show() {
  return run_on_main_thread([this]() -> std::expected<void, std::string> {
    if (!window_) return std::unexpected(closed_error);
    gtk_widget_show(GTK_WIDGET(window_));
    return {};
  });
}

std::expected<void, std::string> ShellWindow::hide() {
  return run_on_main_thread([this]() -> std::expected<void, std::string> {
    if (!window_) return std::unexpected(closed_error);
    gtk_widget_hide(GTK_WIDGET(window_));
    return {};
  });
}

std::expected<void, std::string> ShellWindow::focus(std::uint32_t timestamp) {
  return run_on_main_thread([this, timestamp]() -> std::expected<void, std::string> {
    if (!window_) return std::unexpected(closed_error);
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
    // The iconified state clears only once the window manager has restored the window; a focus
    // request right after unminimize() is for a window on its way back.
    bool minimized =
        surface != nullptr && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    // Focusing does not reveal a window: if it is hidden, or minimized with no restore under way,
    // the call succeeds and changes nothing. This check is needed because presenting would show or
    // restore it.
    if (!gtk_widget_get_visible(GTK_WIDGET(window_)) || surface == nullptr ||
        (minimized && !restoring_))
      return {};
    std::uint32_t time = timestamp;
    // Zero means the caller has no event time. On X11 the server's current time is used instead,
    // because window managers may refuse focus to requests with an outdated time.
    if (time == 0 && GDK_IS_X11_WINDOW(surface)) time = gdk_x11_get_server_time(surface);
    gtk_window_present_with_time(window_, time == 0 ? GDK_CURRENT_TIME : time);
    return {};
  });
}

std::expected<void, std::string> ShellWindow::set_min_size(int width, int height) {
  return run_on_main_thread([=, this]() -> std::expected<void, std::string> {
    if (!window_) return std::unexpected(closed_error);
    min_size_ = {width, height};
    apply_size_limits();
    return {};
  });
}

std::expected<void, std::string> ShellWindow::set_max_size(int width, int height) {
  return run_on_main_thread([=, this]() -> std::expected<void, std::string> {
    if (!window_) return std::unexpected(closed_error);
    max_size_ = {width, height};
    apply_size_limits();
    return {};
  });
}

// GTK replaces all geometry hints at once, so both limits are given together.
void ShellWindow::apply_size_limits() {
  GdkGeometry geometry{};
  int hints = 0;
  // A limit that was never set leaves its hint bit clear, so GTK ignores its zero fields. With
  // only a minimum of 400 by 300, hints holds just GDK_HINT_MIN_SIZE and the maximum of 0 by 0 has
  // no effect.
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

std::expected<void, std::string> ShellWindow::set_size(int width, int height) {
  return run_on_main_thread([=, this]() -> std::expected<void, std::string> {
    if (!window_) return std::unexpected(closed_error);
    if (width <= 0 || height <= 0) return std::unexpected("the size must be positive");
    // The view's request from the constructor or an earlier call acts as a lower bound: after 800
    // by 600, a resize to 400 by 300 could be held back. It is moved first, which also sizes a
    // window that is not resizable.
    gtk_widget_set_size_request(GTK_WIDGET(view_), width, height);
    gtk_window_resize(window_, width, height);
    return {};
  });
}

std::expected<void, std::string> ShellWindow::minimize() {
  if (auto open = require_open(); !open) return open;
  gtk_window_iconify(window_);
  return {};
}

std::expected<void, std::string> ShellWindow::close() {
  if (auto open = require_open(); !open) return open;
  // Acts like the title bar's close button: GTK handles the request later from the event loop, so
  // window_ is normally still set when this returns and the caller can still be answered.
  gtk_window_close(window_);
  return {};
}

std::expected<void, std::string> ShellWindow::start_dragging() {
  if (auto open = require_open(); !open) return open;
  if (last_press_ == nullptr) return std::unexpected("no mouse button is pressed");
  // The window manager takes over the drag and needs the button, root position and time of the
  // press that began it, which on_button_press saved.
  gtk_window_begin_move_drag(window_, static_cast<gint>(last_press_->button),
                             static_cast<gint>(last_press_->x_root),
                             static_cast<gint>(last_press_->y_root), last_press_->time);
  return {};
}

std::expected<void, std::string> ShellWindow::toggle_maximize() {
  if (auto open = require_open(); !open) return open;
  // A window whose settings forbid resizing or maximizing reports success and stays as it is.
  if (!settings_.resizable || !settings_.maximizable) return {};
  if (maximized_)
    gtk_window_unmaximize(window_);
  else
    gtk_window_maximize(window_);
  maximized_ = !maximized_;
  return {};
}

void ShellWindow::deliver(std::uint32_t channel, std::uint64_t index,
                          const nlohmann::json& message) {
  if (view_ == nullptr) return;
  // The JSON text is placed directly in the script as a literal, for example __deliver(3, 0,
  // {"a":1}). The leading test drops the message quietly if the document has no bridge object; no
  // callback is given, so the outcome is not reported.
  auto script = "window.__veltoHost && window.__veltoHost.__deliver(" + std::to_string(channel) +
                ", " + std::to_string(index) + ", " +
                message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

bool ShellWindow::caller_is_trusted() const {
  // Script messages carry no origin. The navigation policy keeps every frame on the asset
  // origin, so the document that can post here is ours when the view shows the asset origin.
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  // The address is null until a load has begun, and view_ is null after on_destroy; both cases
  // refuse the call.
  return uri != nullptr && is_asset_address(uri);
}

gboolean ShellWindow::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                        WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  // Created before any check, so that refusals and late answers take the same path. Returning TRUE
  // tells WebKit that the reply is handled here, even if it is sent later.
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  if (!self->caller_is_trusted()) {
    pending->answer(std::unexpected("calls are only answered for the application's own page"));
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    pending->answer(std::unexpected("invalid call: the message is not a string"));
    return TRUE;
  }
  g_autofree char* text = jsc_value_to_string(value);
  auto decoded = decode_bridge_message(text ? text : "");
  if (auto* error = std::get_if<BridgeDecodeError>(&decoded)) {
    pending->answer(std::unexpected(error->text));
    return TRUE;
  }
  auto& bridge_call = std::get<BridgeCall>(decoded);
  Call call;
  call.command = std::move(bridge_call.command);
  call.args = std::move(bridge_call.args);
  // The label comes from the window that received the message, not from the message text, so a
  // page cannot name another window as the caller.
  call.window_label = self->label_;
  // The lambda holds only the pending reply and not the window, so an answer that arrives after
  // the window is gone does not touch this object. std::function needs a copyable target, hence
  // the shared pointer.
  self->app_.dispatch(std::move(call), [pending](CallResult result) { pending->answer(result); });
  return TRUE;
}

gboolean ShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // TRUE after ignoring the decision stops the navigation; FALSE leaves it to WebKit's
      // default, which lets it proceed.
      if (uri == nullptr || !is_asset_address(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // External pages open in the browser through the opener service, never in here.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

gboolean ShellWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  // Double and triple clicks arrive as extra events of other types and are skipped. The event
  // belongs to GTK and lasts only for this handler, so a copy is kept and the previous one freed.
  if (event->type == GDK_BUTTON_PRESS) {
    if (self->last_press_ != nullptr)
      gdk_event_free(reinterpret_cast<GdkEvent*>(self->last_press_));
    self->last_press_ =
        reinterpret_cast<GdkEventButton*>(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
  }
  // FALSE lets the press continue to the web view, so the page still receives its clicks.
  return FALSE;
}

void ShellWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  // Both pointers are cleared before the application is told, so the destructor will not destroy
  // the window again if window_closed() releases this object. For the same reason nothing may use
  // self after that call.
  self->window_ = nullptr;
  self->view_ = nullptr;
  self->app_.window_closed(self);
}

void ShellWindow::on_view_close(WebKitWebView*, gpointer data) {
  auto* self = static_cast<ShellWindow*>(data);
  // The page called window.close(). Destroying the window runs on_destroy, which does the rest.
  if (self->window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(self->window_));
}

}  // namespace shell
