// The small services: app, window, event, resources and process.
#include <glib.h>
#include <unistd.h>

#include <map>
#include <vector>

#include "shell/application.h"
#include "shell/arguments.h"
#include "shell/early_libraries.h"
#include "shell/native_window.h"
#include "shell/program_file.h"
#include "shell/services.h"

namespace shell {
namespace {

// Answers from the configured identity and the bundle type given at construction. Each operation
// returns right after its reply, so a call gets one answer and an unknown name reaches the last
// line.
class AppService final : public Service {
 public:
  explicit AppService(std::string bundle_type) : bundle_type_(std::move(bundle_type)) {}
  std::string_view name() const override { return "app"; }
  void call(Application& app, const Call& call, Reply reply) override {
    auto& identity = app.config().identity;
    auto& op = call.operation;
    if (op == "version") return reply(std::string(identity.version));
    if (op == "name") return reply(std::string(identity.product_name));
    if (op == "identifier") return reply(std::string(identity.identifier));
    if (op == "bundle_type") return reply(bundle_type_);
    // Gives the same text as "version".
    if (op == "shell_version") return reply(std::string(identity.version));
    if (op == "supports_multiple_windows") return reply(false);
    reply(unknown_operation(call));
  }

 private:
  std::string bundle_type_;
};

class WindowService final : public Service {
  // The calling window's page rests while hidden (`document`: the resting page), to load
  // `resume` when shown again; or says it has woken.
  static std::expected<void, std::string> rest_operation(Application& app, const Call& call) {
    auto* rest = app.find_page_rest(call.window_label);
    if (rest == nullptr) return std::unexpected(std::string("window not found"));
    if (call.operation == "awake") {
      rest->awake();
      return {};
    }
    auto document = string_argument(call.args, call.operation, "document");
    if (!document) return std::unexpected(document.error());
    auto resume = string_argument(call.args, call.operation, "resume");
    if (!resume) return std::unexpected(resume.error());
    auto resting = app.page_address(*document);
    if (!resting) return std::unexpected("rest: document: " + resting.error());
    auto resumed = app.page_address(*resume);
    if (!resumed) return std::unexpected("rest: resume: " + resumed.error());
    return rest->rest(std::move(*resting), std::move(*resumed));
  }

 public:
  std::string_view name() const override { return "window"; }
  void call(Application& app, const Call& call, Reply reply) override {
    // Every operation acts on the calling window; a "label" argument may only name it.
    auto* window = app.find_native_window(call.window_label);
    if (window == nullptr) return reply(std::unexpected(std::string("window not found")));
    auto& op = call.operation;
    auto& settings = window->settings();
    GtkWindow* gtk = window->gtk_window();
    if (op == "minimize") return reply(void_result(window->minimize()));
    if (op == "close") return reply(void_result(window->close()));
    if (op == "start_dragging") return reply(void_result(window->start_dragging()));
    if (op == "internal_toggle_maximize") return reply(void_result(window->toggle_maximize()));
    if (op == "is_visible") return reply(window->is_visible());
    if (op == "is_minimized") return reply(window->is_minimized());
    if (op == "is_focused") return reply(window->is_focused());
    if (op == "is_maximized") return reply(gtk_window_is_maximized(gtk) != FALSE);
    if (op == "is_fullscreen") return reply(settings.fullscreen);
    if (op == "is_decorated") return reply(gtk_window_get_decorated(gtk) != FALSE);
    if (op == "is_resizable") return reply(gtk_window_get_resizable(gtk) != FALSE);
    if (op == "is_maximizable") return reply(settings.maximizable && settings.resizable);
    if (op == "is_minimizable") return reply(settings.minimizable);
    if (op == "is_closable") return reply(settings.closable);
    if (op == "is_always_on_top") return reply(settings.always_on_top);
    if (op == "is_enabled") return reply(gtk_widget_get_sensitive(GTK_WIDGET(gtk)) != FALSE);
    if (op == "title")
      return reply(std::string(gtk_window_get_title(gtk) ? gtk_window_get_title(gtk) : ""));
    if (op == "scale_factor") return reply(gtk_widget_get_scale_factor(GTK_WIDGET(gtk)));
    if (op == "inner_size" || op == "outer_size") {
      int width = 0, height = 0;
      gtk_window_get_size(gtk, &width, &height);
      int scale = gtk_widget_get_scale_factor(GTK_WIDGET(gtk));
      return reply(nlohmann::json{{"width", width * scale}, {"height", height * scale}});
    }
    if (op == "inner_position" || op == "outer_position") {
      int x = 0, y = 0;
      gtk_window_get_position(gtk, &x, &y);
      int scale = gtk_widget_get_scale_factor(GTK_WIDGET(gtk));
      return reply(nlohmann::json{{"x", x * scale}, {"y", y * scale}});
    }
    if (op == "rest" || op == "awake") return reply(void_result(rest_operation(app, call)));
    if (op == "theme") {
      gboolean dark = FALSE;
      g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
      return reply(dark ? "dark" : "light");
    }
    reply(unknown_operation(call));
  }
};

// Page-wide events: listeners are channels; emit delivers to each listener of the name.
class EventService final : public Service {
 public:
  std::string_view name() const override { return "event"; }
  void call(Application& app, const Call& call, Reply reply) override {
    auto& op = call.operation;
    // Read before the operation is known, so a call without an event name gets the argument error
    // even if its operation does not exist.
    auto event = string_argument(call.args, op, "event");
    if (!event) return reply(std::unexpected(event.error()));
    if (op == "listen") {
      auto handler = app.channel_argument(call, "handler");
      if (!handler) return reply(std::unexpected(handler.error()));
      // Numbers are drawn from one counter for all event names, starting at 1, and an unlisten
      // does not free its number for reuse.
      auto id = next_id_++;
      listeners_[*event].push_back({id, *handler});
      return reply(id);
    }
    if (op == "unlisten") {
      auto id = handle_argument(call.args, op, "eventId");
      if (!id) return reply(std::unexpected(id.error()));
      // The number has to belong to the named event: if "a" got 1 and "b" got 2, unlisten "a" with
      // 2 removes nothing. That still answers null, as does an event nobody listens to.
      auto& list = listeners_[*event];
      std::erase_if(list, [&](auto& listener) { return listener.id == *id; });
      return reply(nullptr);
    }
    if (op == "emit" || op == "emit_to") {
      // The arguments are const, and operator[] on a const object requires the key to exist, hence
      // the test. A missing payload is sent as null.
      auto payload = call.args.contains("payload") ? call.args["payload"] : nlohmann::json();
      // The list is shared by all windows and each channel carries its own window label, so an
      // event from one window also reaches listeners in the others. They are served in the order
      // they registered.
      for (auto& listener : listeners_[*event])
        listener.channel->send({{"event", *event}, {"id", listener.id}, {"payload", payload}});
      return reply(nullptr);
    }
    reply(unknown_operation(call));
  }

 private:
  struct Listener {
    std::uint32_t id;
    std::shared_ptr<EventChannel> channel;
  };
  std::uint32_t next_id_ = 1;
  std::map<std::string, std::vector<Listener>> listeners_;
};

class ResourcesService final : public Service {
 public:
  std::string_view name() const override { return "resources"; }
  void call(Application& app, const Call& call, Reply reply) override {
    if (call.operation != "close") return reply(unknown_operation(call));
    auto handle = handle_argument(call.args, call.operation, "rid");
    if (!handle) return reply(std::unexpected(handle.error()));
    if (!app.resources().close(*handle))
      return reply(std::unexpected(invalid_handle("resource", *handle)));
    reply(nullptr);
  }
};

// Starts the program again in place: the new image replaces this process, so the session
// bus name and the window are released before the new copy asks for them. The program file is
// the one recorded at start, which after a package update holds the new version.
class ProcessService final : public Service {
 public:
  std::string_view name() const override { return "process"; }
  void call(Application& app, const Call& call, Reply reply) override {
    if (call.operation != "restart") return reply(unknown_operation(call));
    auto file = program_file();
    if (!file) return reply(std::unexpected(file.error()));
    std::string program = file->path.native();
    std::vector<char*> argv;
    std::vector<std::string> arguments = app.arguments();
    if (arguments.empty()) arguments.emplace_back();
    arguments[0] = program;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    auto environment = inherited_environment();
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    ::execve(program.c_str(), argv.data(), envp.data());
    reply(std::unexpected("cannot restart " + program + ": " + g_strerror(errno)));
  }
};

}  // namespace

// The service classes are local to this file; callers get them through these functions as plain
// Service pointers, ready for add_service.
std::unique_ptr<Service> make_app_service(std::string bundle_type) {
  return std::make_unique<AppService>(std::move(bundle_type));
}
std::unique_ptr<Service> make_window_service() { return std::make_unique<WindowService>(); }
std::unique_ptr<Service> make_event_service() { return std::make_unique<EventService>(); }
std::unique_ptr<Service> make_resources_service() { return std::make_unique<ResourcesService>(); }
std::unique_ptr<Service> make_process_service() { return std::make_unique<ProcessService>(); }

}  // namespace shell
