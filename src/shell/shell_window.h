// A GTK window holding one web view that shows the asset origin, with the page bridge.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "shell/config.h"
#include "shell/window.h"

namespace shell {

class Application;

class ShellWindow final : public Window {
 public:
  // Creates the window hidden (shown at once if the settings say `visible`) and starts loading
  // its document. `automation` marks the view as driven by WebKitWebDriver.
  ShellWindow(Application& app, const WindowSettings& settings, WebKitWebContext* context,
              bool automation);
  ~ShellWindow() override;
  ShellWindow(const ShellWindow&) = delete;
  ShellWindow& operator=(const ShellWindow&) = delete;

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

  // Event-loop thread only, for the window service.
  std::expected<void, std::string> minimize();
  std::expected<void, std::string> close();
  std::expected<void, std::string> start_dragging();
  std::expected<void, std::string> toggle_maximize();
  const WindowSettings& settings() const { return settings_; }
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }
  // Delivers an event-channel message to the page.
  void deliver(std::uint32_t channel, std::uint64_t index, const nlohmann::json& message);

 private:
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);
  std::expected<void, std::string> require_open() const;
  bool caller_is_trusted() const;
  void apply_size_limits();

  Application& app_;
  const WindowSettings& settings_;
  std::string label_;
  GtkWindow* window_ = nullptr;  // owned by GTK's toplevel list until destroyed
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  GdkEventButton* last_press_ = nullptr;
  bool maximized_ = false;
  bool restoring_ = false;  // unminimize() asked, the window manager has not restored it yet
  std::optional<std::pair<int, int>> min_size_, max_size_;
};

// The asset origin address of a window's document ("velto://localhost/index.html").
std::string document_address(std::string_view url);
// True for the asset origin itself and addresses below it; false for everything else.
bool is_asset_address(std::string_view address);

}  // namespace shell
