#include "shell/single_instance.h"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "shell/owned.h"

namespace shell {
namespace {

// The names as single_instance_interface and single_instance_method spell them.
constexpr char introspection_xml[] =
    "<node>"
    "  <interface name='org.SingleInstance.DBus'>"
    "    <method name='ExecuteCallback'>"
    "      <arg name='argv' type='as' direction='in'/>"
    "      <arg name='cwd' type='s' direction='in'/>"
    "    </method>"
    "  </interface>"
    "</node>";

// RequestName reply codes and flags (the numbers the D-Bus protocol defines).
constexpr guint32 name_flag_do_not_queue = 4;
constexpr guint32 name_reply_primary_owner = 1;

std::string error_text(const GError* error) {
  return error != nullptr ? std::string(error->message) : std::string("unknown error");
}

// The working directory, or the empty text when it cannot be determined.
std::string current_directory() {
  std::string buffer(256, '\0');
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::char_traits<char>::length(buffer.c_str()));
      return buffer;
    }
    if (errno != ERANGE || buffer.size() > (1u << 20)) return "";
    buffer.resize(buffer.size() * 2);
  }
}

// A private connection, so that the service's objects dispatch on its own context and nothing
// else in the process shares (or closes) it.
std::expected<GDBusConnection*, std::string> open_session_connection() {
  g_autoptr(GError) error = nullptr;
  g_autofree gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address == nullptr) return std::unexpected(error_text(error));
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (connection == nullptr) return std::unexpected(error_text(error));
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  return connection;
}

GVariant* argv_variant(std::span<const char* const> argv) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_STRING_ARRAY);
  for (const char* argument : argv) {
    if (argument == nullptr) continue;
    g_variant_builder_add(&builder, "s", to_valid_utf8(argument).c_str());
  }
  return g_variant_builder_end(&builder);
}

}  // namespace

std::string single_instance_bus_name(std::string_view app_identifier) {
  return std::string(app_identifier) + ".SingleInstance";
}

std::string single_instance_object_path(std::string_view bus_name) {
  std::string path = "/";
  for (char c : bus_name) path += c == '.' ? '/' : c == '-' ? '_' : c;
  return path;
}

std::string to_valid_utf8(std::string_view text) {
  if (text.empty()) return {};
  g_autofree gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  return valid;
}

struct SingleInstance::State {
  std::string bus_name;
  std::string object_path;
  SecondLaunchCallback callback;
  Owned<GMainContext, &g_main_context_unref> context{g_main_context_new()};
  Owned<GMainLoop, &g_main_loop_unref> loop{g_main_loop_new(context.get(), FALSE)};
  Owned<GDBusConnection> connection;
  guint registration = 0;
  std::thread thread;
  std::atomic<bool> thread_ended{false};

  // A callback may be waiting for the event-loop thread (the program carries window work
  // there). When that thread is the one ending the service, it keeps its loop turning until the
  // service's thread has ended: joining at once would wait forever.
  void finish_thread() {
    GMainContext* events = g_main_context_default();
    if (g_main_context_acquire(events)) {
      while (!thread_ended) g_main_context_iteration(events, TRUE);
      g_main_context_release(events);
    }
    thread.join();
  }

  ~State() {
    if (thread.joinable()) {
      // Quit from inside the loop: a quit sent before the thread starts running it would be lost.
      Owned<GSource, &g_source_unref> quit{g_idle_source_new()};
      g_source_set_callback(
          quit.get(),
          [](gpointer main_loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(main_loop));
            return G_SOURCE_REMOVE;
          },
          loop.get(), nullptr);
      g_source_attach(quit.get(), context.get());
      finish_thread();
    }
    if (registration != 0) g_dbus_connection_unregister_object(connection.get(), registration);
    // Closing takes precedence over queued messages: the answer to a launch that arrived while
    // this copy was ending must go out first.
    if (connection != nullptr) {
      g_dbus_connection_flush_sync(connection.get(), nullptr, nullptr);
      g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    }
  }

  static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer user_data) {
    auto* self = static_cast<State*>(user_data);
    if (method != single_instance_method) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                            "no method %s", method);
      return;
    }
    // GDBus has already checked the signature against the introspection data: (ass).
    g_autofree const gchar** strings = nullptr;
    const gchar* cwd = nullptr;
    g_variant_get(parameters, "(^a&s&s)", &strings, &cwd);
    std::vector<std::string> argv;
    for (const gchar** s = strings; s != nullptr && *s != nullptr; ++s) argv.emplace_back(*s);
    try {
      self->callback(argv, cwd);
    } catch (...) {
      // The later copy still gets its answer; nothing may escape into GDBus's C code.
    }
    // Replying only now lets the later copy end after this one has acted.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
};

SingleInstance::SingleInstance(std::unique_ptr<State> state) : state_(std::move(state)) {}
SingleInstance::~SingleInstance() = default;
const std::string& SingleInstance::bus_name() const { return state_->bus_name; }
const std::string& SingleInstance::object_path() const { return state_->object_path; }

struct SingleInstanceStarter {
  static std::expected<SingleInstanceClaim, std::string> claim(std::string_view app_identifier,
                                                               std::span<const char* const> argv,
                                                               SecondLaunchCallback callback);
  // One name request and, if another copy holds the name, one hand-over. `retry` (if given) is
  // set when the hand-over failed because that copy went away.
  static std::expected<SingleInstanceClaim, std::string> claim_once(
      std::string_view app_identifier, std::span<const char* const> argv,
      const SecondLaunchCallback& callback, bool* retry);
};

namespace {

// Why forwarding failed, and whether the running copy went away meanwhile (it ended between our
// name request and our call): then this copy may take the name itself.
struct ForwardFailure {
  std::string text;
  bool running_copy_gone = false;
};

bool means_running_copy_gone(const GError* error) {
  return error != nullptr &&
         (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
          g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
          g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
          g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT));
}

std::expected<void, ForwardFailure> forward_to_running_copy(const std::string& bus_name,
                                                            const std::string& object_path,
                                                            std::span<const char* const> argv) {
  std::expected<GDBusConnection*, std::string> opened = open_session_connection();
  if (!opened) return std::unexpected(ForwardFailure{opened.error()});
  g_autoptr(GDBusConnection) connection = *opened;
  g_autoptr(GError) error = nullptr;
  GVariant* parameters =
      g_variant_new("(@ass)", argv_variant(argv), to_valid_utf8(current_directory()).c_str());
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      connection, bus_name.c_str(), object_path.c_str(), single_instance_interface.data(),
      single_instance_method.data(), parameters, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
      nullptr, &error);
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  if (reply == nullptr) {
    return std::unexpected(
        ForwardFailure{"failed to forward arguments to the running instance: " + error_text(error),
                       means_running_copy_gone(error)});
  }
  return {};
}

}  // namespace

std::expected<SingleInstanceClaim, std::string> SingleInstanceStarter::claim(
    std::string_view app_identifier, std::span<const char* const> argv,
    SecondLaunchCallback callback) {
  // A running copy that ends while we hand over leaves the name free: claim it again (a few
  // times at most: a copy that keeps coming and going is not waited for).
  constexpr int attempts = 3;
  std::expected<SingleInstanceClaim, std::string> claimed;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    bool retry = false;
    claimed = claim_once(app_identifier, argv, callback, attempt < attempts ? &retry : nullptr);
    if (!retry) break;
  }
  return claimed;
}

std::expected<SingleInstanceClaim, std::string> SingleInstanceStarter::claim_once(
    std::string_view app_identifier, std::span<const char* const> argv,
    const SecondLaunchCallback& callback, bool* retry) {
  auto state = std::make_unique<SingleInstance::State>();
  state->bus_name = single_instance_bus_name(app_identifier);
  state->object_path = single_instance_object_path(state->bus_name);
  state->callback = callback;

  std::expected<GDBusConnection*, std::string> opened = open_session_connection();
  if (!opened) return SingleInstanceClaim{};  // no session bus: no protection, no message
  state->connection = adopt(*opened);

  // The object is served before the name is requested, so that a copy started right after the
  // name is taken never finds the name without the method.
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(introspection_xml, &error);
  static const GDBusInterfaceVTable vtable = {
      &SingleInstance::State::on_method_call, nullptr, nullptr, {}};
  g_main_context_push_thread_default(state->context.get());
  state->registration =
      g_dbus_connection_register_object(state->connection.get(), state->object_path.c_str(),
                                        node->interfaces[0], &vtable, state.get(), nullptr, &error);
  g_main_context_pop_thread_default(state->context.get());
  if (state->registration == 0) return SingleInstanceClaim{};

  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      state->connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
      "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", state->bus_name.c_str(), name_flag_do_not_queue), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (reply == nullptr) return SingleInstanceClaim{};
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);

  if (answer != name_reply_primary_owner) {
    const std::string bus_name = state->bus_name;
    const std::string object_path = state->object_path;
    state.reset();  // drop our own connection before handing over
    if (auto forwarded = forward_to_running_copy(bus_name, object_path, argv); !forwarded) {
      if (retry != nullptr && forwarded.error().running_copy_gone) *retry = true;
      return std::unexpected(forwarded.error().text);
    }
    return SingleInstanceClaim{.role = SingleInstanceClaim::Role::forwarded, .service = nullptr};
  }

  SingleInstance::State* raw = state.get();
  raw->thread = std::thread([raw] {
    g_main_context_push_thread_default(raw->context.get());
    g_main_loop_run(raw->loop.get());
    g_main_context_pop_thread_default(raw->context.get());
    raw->thread_ended = true;
    g_main_context_wakeup(g_main_context_default());
  });
  return SingleInstanceClaim{
      .role = SingleInstanceClaim::Role::first_copy,
      .service = std::unique_ptr<SingleInstance>(new SingleInstance(std::move(state)))};
}

std::expected<SingleInstanceClaim, std::string> claim_single_instance(
    std::string_view app_identifier, std::span<const char* const> argv,
    SecondLaunchCallback callback) {
  return SingleInstanceStarter::claim(app_identifier, argv, std::move(callback));
}

}  // namespace shell
