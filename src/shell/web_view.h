// The web view of a window: its settings, the navigation lockdown (only the asset origin is ever
// shown, new windows never open), no default context menu outside editable fields, a fresh
// load of the document when the web process dies, and the report of each document's first
// painted frame.
//
// Threading: event-loop thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "shell/config.h"
#include "shell/owned.h"
#include "shell/page_names.h"

namespace shell {

// The asset origin address of a window's document ("<scheme>://localhost/index.html").
std::string document_address(const PageNames& names, std::string_view url);
// True for the asset origin itself and addresses below it; false for everything else.
bool is_asset_address(const PageNames& names, std::string_view address);
// The asset origin address of a page path that a page names ("rest.html", "index.html?tab=x"):
// letters, digits and "._~-/" in the path, with "=&%" also in an optional query after "?"; no
// "..", no fragment, at most 200 characters. Anything else is refused with the reason.
std::expected<std::string, std::string> page_address(const PageNames& names, std::string_view path);

class WebView {
 public:
  using PressHandler = std::function<void(const GdkEventButton&)>;

  // Creates the view on `context` with the page-side content of `content` (the bridge's), and
  // starts loading the window's document from the asset origin of `names`, whose first-frame
  // handler it registers on `content`. `automation` marks it as driven by WebKitWebDriver.
  // `on_press` sees every mouse press; `on_close` runs when the page asks to close;
  // `on_first_frame` runs once a loaded document has painted its first frame (again after each
  // load).
  WebView(const WindowSettings& settings, const PageNames& names, WebKitWebContext* context,
          WebKitUserContentManager* content, bool automation, PressHandler on_press,
          std::function<void()> on_close, std::function<void()> on_first_frame);
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  // Null once the widget has been destroyed with its window.
  WebKitWebView* view() const { return destroyed_ ? nullptr : view_.get(); }
  GtkWidget* widget() const { return GTK_WIDGET(view_.get()); }
  // Runs `script` in the top-level document; nothing once the view is gone.
  void run_script(const std::string& script);
  // Loads `address` (an asset origin address) in the view's web process.
  void load(const std::string& address);
  // Ends the web process, and with it all the memory the page held, then loads `address` in a
  // new one. The view does not reload the old document, as it does after a crash.
  void load_in_new_process(const std::string& address);

 private:
  void report_first_frames();
  static void on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);

  PageNames names_;
  Owned<WebKitWebView> view_;  // our own reference, beside the one of the window holding it
  Owned<WebKitUserContentManager> content_;
  bool destroyed_ = false;
  bool ending_process_ = false;  // the web process ends on purpose: no reload
  PressHandler on_press_;
  std::function<void()> on_close_;
  std::function<void()> on_first_frame_;
};

}  // namespace shell
