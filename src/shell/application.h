// The web-view application: assembles services, creates the configured windows with their web
// views, delivers page calls through the capability check, and runs the GTK event loop.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/asset_store.h"
#include "shell/bridge.h"
#include "shell/capability.h"
#include "shell/config.h"
#include "shell/native_window.h"
#include "shell/page_rest.h"
#include "shell/resources.h"
#include "shell/service.h"
#include "shell/web_view.h"
#include "shell/window.h"

namespace shell {

// Handles a host command the capability check has admitted: returns false to decline it after
// all (the shell then answers "Command <name> not found"); otherwise it answers through `reply`.
using CommandHandler = std::function<bool(Application&, const Call&, Reply&)>;
using SetupHook = std::function<std::expected<void, std::string>(Application&)>;
// Given the path a page's address asks for (as in asset_request_path), the asset to serve in its
// place, or nothing for the asset it names.
using DocumentChoice = std::function<std::optional<std::string>(std::string_view path)>;

class Application final : public WindowRegistry {
 public:
  // `names` are the program's page names (shell/page_names.h).
  Application(const AppConfig& config, const AssetStore& assets, const PageNames& names);
  ~Application() override;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Before `run`: kept and started in order while the application is built. During setup
  // and later: started at once; a start failure is returned.
  std::expected<void, std::string> add_service(std::unique_ptr<Service> service);
  Service* find_service(std::string_view name);
  // The program's own commands, the windows that may call them, and their handler.
  void set_command_handler(HostCommands commands, CommandHandler handler);
  void set_setup_hook(SetupHook hook);
  // Event-loop thread: asked at each request of the program's own pages and assets.
  void set_document_choice(DocumentChoice choice) { document_choice_ = std::move(choice); }
  std::optional<std::string> document_for(std::string_view path) const {
    return document_choice_ ? document_choice_(path) : std::nullopt;
  }
  // Lets WebKitWebDriver drive the web views when the program is started with "--automation".
  void set_automation_allowed(bool allowed) { automation_allowed_ = allowed; }

  // Builds the application and runs the event loop. Returns the exit status, or the failure
  // that stopped the build. A failing setup hook is reported here as well.
  std::expected<int, std::string> run(int argc, char** argv);
  // Ends the event loop (or the build, if it has not finished) with `status`.
  void exit(int status);

  Window* find_window(std::string_view label) override;
  // Event-loop thread only: an open window's native window and bridge, by label.
  NativeWindow* find_native_window(std::string_view label);
  Bridge* find_bridge(std::string_view label);
  PageRest* find_page_rest(std::string_view label);
  // The asset origin address of a page path a page names (see page_address).
  std::expected<std::string, std::string> page_address(std::string_view path) const;

  const AppConfig& config() const { return config_; }
  const AssetStore& assets() const { return assets_; }
  const PageNames& page_names() const { return names_; }
  ResourceTable& resources() { return resources_; }
  const std::vector<std::string>& arguments() const { return arguments_; }
  // $XDG_DATA_HOME/<identifier>, created (mode 0700) on first use.
  std::expected<std::filesystem::path, std::string> data_directory() const;

  // One page call, already decoded: through the capability check to a host command or a
  // service operation.
  void dispatch(Call call, Reply reply);
  // The channel passed as `args[key]` ({"__channel__": id}) by the calling window.
  std::expected<std::shared_ptr<EventChannel>, std::string> channel_argument(const Call& call,
                                                                             std::string_view key);

 private:
  // A configured window: its native window, web view and bridge.
  struct AppWindow {
    std::unique_ptr<Bridge> bridge;
    std::unique_ptr<NativeWindow> native;
    std::unique_ptr<WebView> view;
    std::unique_ptr<PageRest> rest;  // acts on the two above: goes first
  };

  std::expected<void, std::string> build();
  void stop();
  std::expected<void, std::string> open_window(const WindowSettings& settings,
                                               const std::string& bridge_key, bool automation);
  AppWindow* find_open_window(std::string_view label);
  void window_closed();

  const AppConfig& config_;
  const AssetStore& assets_;
  PageNames names_;
  std::vector<std::unique_ptr<Service>> services_;
  std::vector<AppWindow> windows_;
  HostCommands host_commands_;
  CommandHandler command_handler_;
  SetupHook setup_hook_;
  DocumentChoice document_choice_;
  ResourceTable resources_;
  std::vector<std::string> arguments_;
  bool started_ = false;
  bool automation_allowed_ = false;
  std::optional<int> exit_status_;
  struct WebContext;
  std::unique_ptr<WebContext> web_;
};

}  // namespace shell
