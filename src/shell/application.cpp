/*
 * Runs the shell from start to exit: run() prepares the thread and GTK, build() starts the
 * services and opens the windows on one shared web context, then come the setup hook, the event
 * loop and stop(). Pages load through a custom URI scheme answered by serve_scheme_request, and
 * their commands travel from each window's bridge to dispatch(), which checks them against the
 * capabilities before the host's handler or a service sees them. An exit status set at any stage
 * is remembered and checked between the stages, so a service can end the run before a window
 * exists.
 */
#include "shell/application.h"

#include <gtk/gtk.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "shell/capability.h"
#include "shell/carried.h"
#include "shell/main_thread.h"
#include "shell/owned.h"
#include "shell/software_gl.h"

namespace shell {

// Completed in this file, where the constructor and destructor of Application need the whole type
// to create and delete it.
struct Application::WebContext {
  Owned<WebKitWebContext> context;
};

namespace {

// How often a web process compares its footprint with the engine's memory limit (see build()).
constexpr double kFootprintCheckSeconds = 120;

// Called by the engine for each request of the page's scheme. `data` is the Application given at
// registration, which therefore has to outlive the web context. Each path finishes the request
// once, with an error or a response.
void serve_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<Application*>(data);
  auto origin = asset_origin(app->page_names());
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  // Only the local address changes, so the page still sees the one it asked for while the content
  // comes from the other asset.
  if (auto other = app->document_for(asset_request_path(origin, uri))) uri = origin + *other;
  auto served = serve_asset(app->assets(), app->config().csp, origin, uri);
  if (!served) {
    g_autoptr(GError) error =
        g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, served.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  // Taken before the body is moved away below.
  auto size = static_cast<gint64>(served->body.size());
  auto body = carry(std::move(served->body));
  auto& text = carried<std::string>(body.data);
  // The bytes point straight into the carried string instead of copying it; the destroy function
  // frees the string when the last reference to the bytes goes.
  g_autoptr(GBytes) bytes =
      g_bytes_new_with_free_func(text.data(), text.size(), body.destroy, body.data);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(served->status), "OK");
  webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
  for (auto& [name, value] : served->headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
}

// Also tightens a folder that already existed, since creating it again is no error and the mode is
// set either way. Only the last folder of the path gets mode 0700; parents created on the way keep
// the default mode.
std::expected<void, std::string> make_private_directory(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) return std::unexpected("cannot create " + path.string() + ": " + error.message());
  // A folder that stays readable by others is no private folder.
  if (::chmod(path.c_str(), 0700) != 0)
    return std::unexpected("cannot make " + path.string() + " private: " + std::strerror(errno));
  return {};
}

}  // namespace

Application::Application(const AppConfig& config, const AssetStore& assets, const PageNames& names)
    : config_(config), assets_(assets), names_(names), web_(std::make_unique<WebContext>()) {}

// Covers the early returns of run() that skip stop(); after a full run both lists are already
// empty and this does nothing.
Application::~Application() { stop(); }

// Services first, while the (closed) windows still answer their operations with "the window is
// closed": a service thread may hold a window and be waiting for this thread right now.
void Application::stop() {
  while (!services_.empty()) services_.pop_back();
  windows_.clear();
}

// Before the start a service is only queued, and build() starts it later; afterwards it starts at
// once, and one that fails to start is taken off the list again. Names must be unique because
// find_service returns the first match.
std::expected<void, std::string> Application::add_service(std::unique_ptr<Service> service) {
  if (find_service(service->name()) != nullptr)
    return std::unexpected("the service " + std::string(service->name()) +
                           " is already registered");
  // The service itself stays in place when its unique_ptr moves, so this pointer remains valid
  // after the push.
  auto* added = service.get();
  services_.push_back(std::move(service));
  if (started_) {
    if (auto result = added->start(*this); !result) {
      services_.pop_back();
      return result;
    }
  }
  return {};
}

Service* Application::find_service(std::string_view name) {
  for (auto& service : services_)
    if (service->name() == name) return service.get();
  return nullptr;
}

void Application::set_command_handler(HostCommands commands, CommandHandler handler) {
  host_commands_ = commands;
  command_handler_ = std::move(handler);
}
void Application::set_setup_hook(SetupHook hook) { setup_hook_ = std::move(hook); }

// The list of windows belongs to the main thread, so a call from another thread is carried over
// there; find_native_window does the same search without that step.
Window* Application::find_window(std::string_view label) {
  return run_on_main_thread([&]() -> Window* { return find_native_window(label); });
}

// Closed windows stay in the list until stop(), hence the test for open ones. The result points
// into the vector and is good only until a window is added or the list is cleared; the finders
// built on it hand out the separately allocated objects instead.
Application::AppWindow* Application::find_open_window(std::string_view label) {
  for (auto& window : windows_)
    if (window.native->label() == label && window.native->is_open()) return &window;
  return nullptr;
}

PageRest* Application::find_page_rest(std::string_view label) {
  auto* window = find_open_window(label);
  return window != nullptr ? window->rest.get() : nullptr;
}

std::expected<std::string, std::string> Application::page_address(std::string_view path) const {
  // Qualified, because the member's own name would hide the free function.
  return shell::page_address(names_, path);
}

NativeWindow* Application::find_native_window(std::string_view label) {
  auto* window = find_open_window(label);
  return window != nullptr ? window->native.get() : nullptr;
}

Bridge* Application::find_bridge(std::string_view label) {
  auto* window = find_open_window(label);
  return window != nullptr ? window->bridge.get() : nullptr;
}

// Creates the folder if needed and makes it private on each call, so even asking for the path can
// fail.
std::expected<std::filesystem::path, std::string> Application::data_directory() const {
  std::filesystem::path path =
      std::filesystem::path(g_get_user_data_dir()) / std::string(config_.identity.identifier);
  if (auto made = make_private_directory(path); !made) return std::unexpected(made.error());
  return path;
}

void Application::exit(int status) {
  // The first status wins: after exit(3), the exit(0) that follows from the last window closing
  // changes nothing.
  if (!exit_status_) exit_status_ = status;
  // Before the start there is no loop to quit; build() and run() look at the status instead.
  if (started_) gtk_main_quit();
}

void Application::window_closed() {
  bool any_open = std::any_of(windows_.begin(), windows_.end(),
                              [](auto& window) { return window.native->is_open(); });
  if (!any_open) exit(0);
}

// The order matters: the web view takes the bridge's content and callbacks into the native window,
// so both must exist before it, and the bridge gets its view only afterwards.
std::expected<void, std::string> Application::open_window(const WindowSettings& settings,
                                                          const std::string& bridge_key,
                                                          bool automation) {
  AppWindow window;
  window.bridge = std::make_unique<Bridge>(
      std::string(settings.label), bridge_key, names_,
      [this](Call call, Reply reply) { dispatch(std::move(call), std::move(reply)); });
  window.native =
      std::make_unique<NativeWindow>(settings, config_.identity, [this] { window_closed(); });
  // The callbacks below keep this raw pointer. It survives the move into the list, which moves the
  // unique_ptr and not the window.
  NativeWindow* native = window.native.get();
  window.view = std::make_unique<WebView>(
      settings, names_, web_->context.get(), window.bridge->content(), automation,
      [native](const GdkEventButton& press) { native->remember_press(press); },
      [native] { (void)native->close(); }, [native] { native->content_painted(); });
  window.bridge->attach(window.view.get());
  native->set_content(window.view->widget());
  window.rest = std::make_unique<PageRest>(*native, *window.view);
  windows_.push_back(std::move(window));
  return {};
}

std::expected<void, std::string> Application::build() {
  // By index, because a starting service may add another: with started_ still false it is only
  // appended, which could invalidate an iterator, and this loop then reaches it in turn.
  for (std::size_t i = 0; i < services_.size(); ++i) {
    if (auto result = services_[i]->start(*this); !result) return result;
    if (exit_status_) return {};  // e.g. a second copy handed over to the first
  }

  auto data = data_directory();
  if (!data) return std::unexpected(data.error());
  // All windows share one context, so a single incognito window makes the storage of every window
  // ephemeral.
  bool persistent = std::none_of(config_.windows.begin(), config_.windows.end(),
                                 [](auto& window) { return window.incognito; });
  Owned<WebKitWebsiteDataManager> manager;
  if (persistent) {
    auto cache = std::filesystem::path(g_get_user_cache_dir()) /
                 std::string(config_.identity.identifier) / "webkit";
    auto storage = *data / "webkit";
    if (auto made = make_private_directory(storage); !made) return made;
    manager = adopt(webkit_website_data_manager_new(
        "base-data-directory", storage.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  } else {
    manager = adopt(webkit_website_data_manager_new_ephemeral());
  }
  // Each web process checks its own footprint against the engine's memory limit by reading
  // all of /proc/self/smaps, every 30 s by default: some 30 ms of CPU a time here, most of what a
  // hidden window costs. The page's memory barely moves, and the machine's memory pressure still
  // reaches the process at once from the monitor in this one, so the check can wait longer.
  g_autoptr(WebKitMemoryPressureSettings) pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(pressure, kFootprintCheckSeconds);
  // Built with g_object_new because the memory pressure settings can only be given at
  // construction.
  web_->context = adopt(WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(),
                   "memory-pressure-settings", pressure, nullptr)));
  // Registered before any window is opened, so that the first page load already finds its handler.
  webkit_web_context_register_uri_scheme(web_->context.get(), std::string(names_.scheme).c_str(),
                                         serve_scheme_request, this, nullptr);

  // The argument alone is not enough: the program must have allowed automation as well.
  bool automation = automation_allowed_ && std::find(arguments_.begin(), arguments_.end(),
                                                     "--automation") != arguments_.end();
  if (automation) {
    webkit_web_context_set_automation_allowed(web_->context.get(), TRUE);
    g_signal_connect(
        web_->context.get(), "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer owner) {
          auto* app = static_cast<Application*>(owner);
          g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
          webkit_application_info_set_name(
              info, std::string(app->config().identity.product_name).c_str());
          webkit_automation_session_set_application_info(session, info);
          // The automation session asks for a view to drive. It gets that of the first open
          // window, not a new one, and null when all are closed.
          g_signal_connect(
              session, "create-web-view",
              G_CALLBACK(+[](WebKitAutomationSession*, gpointer inner) -> WebKitWebView* {
                auto* application = static_cast<Application*>(inner);
                for (auto& window : application->windows_)
                  if (window.native->is_open()) return window.view->view();
                return nullptr;
              }),
              app);
        }),
        this);
  }

  // One key, made once per run, is shared by the bridges of all configured windows.
  auto bridge_key = make_bridge_key();
  if (!bridge_key) return std::unexpected(bridge_key.error());
  for (auto& settings : config_.windows)
    if (auto opened = open_window(settings, *bridge_key, automation); !opened) return opened;
  return {};
}

std::expected<int, std::string> Application::run(int argc, char** argv) {
  // Comes first, since run_on_main_thread depends on knowing this thread and services may use it
  // as soon as they start.
  set_main_thread();
  // Copied before GTK starts, which may remove the options it recognises from argv.
  arguments_.assign(argv, argv + argc);
  // The program may have named itself already (the window class follows this name).
  if (g_get_prgname() == nullptr) g_set_prgname(std::string(config_.identity.package_name).c_str());
  g_set_application_name(std::string(config_.identity.product_name).c_str());
  // Before GTK starts its threads and before the web context exists: the engine reads it once.
  decide_painting_policy(software_gl_only(), first_render_node("/dev/dri"));
  if (!gtk_init_check(&argc, &argv)) return std::unexpected("cannot open the display");
  // Owning the default context before the loop runs keeps g_main_context_invoke from running a
  // function on another thread that finds the context free.
  g_main_context_acquire(g_main_context_default());

  auto built = build();
  // Set only after build(), whose loop starts the services queued until then; from here on
  // add_service starts them itself and exit() quits the event loop.
  started_ = true;
  if (!built) return std::unexpected(built.error());
  // A service ended the run while starting, so neither the setup hook nor the event loop runs.
  if (exit_status_) return *exit_status_;

  if (setup_hook_) {
    auto setup = setup_hook_(*this);
    if (!setup) {
      std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                   setup.error().c_str());
      // A failed hook is reported here and becomes an exit status, whereas the failures above go
      // back to the caller as error texts.
      return 101;
    }
  }
  // The hook may have asked to exit already, and without a window no closing would ever end the
  // loop.
  if (!exit_status_ && !windows_.empty()) gtk_main();
  stop();
  return exit_status_.value_or(0);
}

void Application::dispatch(Call call, Reply reply) {
  // Whatever a handler does, the page gets exactly one answer, from whichever thread answers
  // first.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  Reply once = [answered, reply = std::move(reply)](CallResult result) {
    // The exchange returns the old value: the first answer reads false and goes through, any later
    // one reads true and is dropped. The flag is shared by all copies of `once`.
    if (answered->exchange(true)) return;
    reply(std::move(result));
  };
  try {
    // Decided from the window's label and the command name before any handler sees the call; a
    // refusal goes back to the page as the error.
    auto admitted =
        admit_call({config_.capabilities, host_commands_}, call.window_label, call.command);
    if (!admitted) {
      once(std::unexpected(admitted.error()));
      return;
    }
    if (!admitted->service_call) {
      // True means the handler has taken the call and may answer later through its copy of `once`;
      // false means it declined, and the page is told that the command does not exist.
      if (command_handler_ && command_handler_(*this, call, once)) return;
      once(std::unexpected("Command " + call.command + " not found"));
      return;
    }
    Service* service = find_service(admitted->service_call->service);
    if (service == nullptr) {
      once(
          std::unexpected("plugin " + std::string(admitted->service_call->service) + " not found"));
      return;
    }
    // Filled in from the admission result, so the service works with the checked names and need
    // not parse the command again.
    call.operation = std::string(admitted->service_call->operation);
    call.permission = admitted->permission;
    service->call(*this, call, once);
  } catch (const std::exception& error) {
    // If the handler had already answered before it threw, `once` drops this second answer.
    once(std::unexpected(std::string("internal error: ") + error.what()));
  }
}

std::expected<std::shared_ptr<EventChannel>, std::string> Application::channel_argument(
    const Call& call, std::string_view key) {
  auto it = call.args.find(key);
  // The tests run from left to right, each making the next one valid. {"__channel__": 7} passes;
  // -1, 1.5 and "7" are not unsigned numbers, and 4294967296 is one above the largest 32-bit id.
  if (it == call.args.end() || !it->is_object() || !it->contains("__channel__") ||
      !(*it)["__channel__"].is_number_unsigned() ||
      (*it)["__channel__"].get<std::uint64_t>() > UINT32_MAX)
    return std::unexpected("invalid args `" + std::string(key) + "` for command `" +
                           call.operation + "`: expected a channel");
  // The channel is tied to the window that made the call, by its label.
  return std::make_shared<EventChannel>(
      *this, call.window_label,
      static_cast<std::uint32_t>((*it)["__channel__"].get<std::uint64_t>()));
}

}  // namespace shell
