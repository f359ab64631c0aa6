#include "shell/web_view.h"

#include <utility>

#include "shell/software_gl.h"

namespace shell {
namespace {

// No default context menu (back, reload, inspect): the interface is not a web page. Editable
// fields keep theirs (cut, copy, paste).
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit,
                         gpointer) {
  return !webkit_hit_test_result_context_is_editable(hit);
}

bool is_page_path_character(char c, bool in_query) {
  if (g_ascii_isalnum(c) || c == '.' || c == '_' || c == '~' || c == '-') return true;
  return in_query ? (c == '=' || c == '&' || c == '%') : c == '/';
}

}  // namespace

// A crashed or killed web process leaves a blank window: load the interface again.
void WebView::on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* web_view = static_cast<WebView*>(self);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API &&
      std::exchange(web_view->ending_process_, false))
    return;
  webkit_web_view_reload(view);
}

gboolean WebView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri == nullptr || !is_asset_address(static_cast<WebView*>(self)->names_, uri)) {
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

std::string document_address(const PageNames& names, std::string_view url) {
  std::string address = asset_origin(names);
  if (!url.starts_with('/')) address += '/';
  address += url;
  return address;
}

bool is_asset_address(const PageNames& names, std::string_view address) {
  const std::string origin = asset_origin(names);
  if (!address.starts_with(origin)) return false;
  auto rest = address.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::expected<std::string, std::string> page_address(const PageNames& names,
                                                     std::string_view path) {
  if (path.empty() || path.size() > 200)
    return std::unexpected("a page path has 1 to 200 characters");
  if (path.find("..") != std::string_view::npos)
    return std::unexpected("a page path may not hold \"..\"");
  auto query = path.find('?');
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i == query) continue;
    if (!is_page_path_character(path[i], query != std::string_view::npos && i > query))
      return std::unexpected("a page path may not hold that character");
  }
  if (query == 0 || path.front() == '/') return std::unexpected("a page path starts with a name");
  return document_address(names, path);
}

WebView::WebView(const WindowSettings& settings, const PageNames& names, WebKitWebContext* context,
                 WebKitUserContentManager* content, bool automation, PressHandler on_press,
                 std::function<void()> on_close, std::function<void()> on_first_frame)
    : names_(names),
      content_(retain(content)),
      on_press_(std::move(on_press)),
      on_close_(std::move(on_close)),
      on_first_frame_(std::move(on_first_frame)) {
  report_first_frames();
  g_autoptr(WebKitSettings) web_settings = webkit_settings_new_with_settings(
      "enable-developer-extras", automation ? TRUE : FALSE,
      "javascript-can-open-windows-automatically", FALSE, "enable-back-forward-navigation-gestures",
      FALSE, "enable-webgl", TRUE, nullptr);
  // Where GL is software only, the page is painted without the accelerated compositor: it then
  // holds none of the compositor's layer buffers, and shows and animates with less work. WebGL
  // still runs; its frames are copied into the painted page. With a GPU the engine's own choice
  // stands.
  if (software_gl_only())
    webkit_settings_set_hardware_acceleration_policy(web_settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  view_ = adopt(WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, "settings",
      web_settings, "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr))));
  WebKitWebView* view = view_.get();
  auto& colour = settings.background_color;
  GdkRGBA background = {colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0,
                        colour.alpha / 255.0};
  webkit_web_view_set_background_color(view, &background);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer data) -> gboolean {
                     auto* self = static_cast<WebView*>(data);
                     if (event->type == GDK_BUTTON_PRESS && self->on_press_)
                       self->on_press_(*event);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     auto* self = static_cast<WebView*>(data);
                     if (self->on_close_) self->on_close_();
                   }),
                   this);
  g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     static_cast<WebView*>(data)->destroyed_ = true;
                   }),
                   this);
  webkit_web_view_load_uri(view, document_address(names_, settings.url).c_str());
}

// WebKitGTK tells nothing of a first paint: the document says it. A frame callback runs before
// the frame it belongs to is drawn; a task it queues runs once that frame is drawn and sent, and
// the frame, sent first on the same connection, is in the view before the report. Waiting for
// the next frame callback instead would wait behind whatever the page's script does first.
// The script is the host's own, so the document's content security policy does not stop it.
void WebView::report_first_frames() {
  auto handler = std::string(names_.first_frame_handler);
  auto text =
      "requestAnimationFrame(() => setTimeout(() => "
      "window.webkit.messageHandlers." +
      handler + ".postMessage('')));";
  g_autoptr(WebKitUserScript) script =
      webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_.get(), script);
  g_signal_connect(
      content_.get(), ("script-message-received::" + handler).c_str(),
      G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
        auto* self = static_cast<WebView*>(data);
        if (self->on_first_frame_) self->on_first_frame_();
      }),
      this);
  webkit_user_content_manager_register_script_message_handler(content_.get(), handler.c_str());
}

WebView::~WebView() {
  g_signal_handlers_disconnect_by_data(content_.get(), this);
  webkit_user_content_manager_unregister_script_message_handler(
      content_.get(), std::string(names_.first_frame_handler).c_str());
  g_signal_handlers_disconnect_by_data(view_.get(), this);
  if (!destroyed_) gtk_widget_destroy(GTK_WIDGET(view_.get()));
}

void WebView::load(const std::string& address) {
  if (auto* web = view()) webkit_web_view_load_uri(web, address.c_str());
}

void WebView::load_in_new_process(const std::string& address) {
  auto* web = view();
  if (web == nullptr) return;
  ending_process_ = true;
  webkit_web_view_terminate_web_process(web);
  webkit_web_view_load_uri(web, address.c_str());
}

void WebView::run_script(const std::string& script) {
  if (destroyed_) return;
  webkit_web_view_evaluate_javascript(view_.get(), script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

}  // namespace shell
