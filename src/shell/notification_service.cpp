/*
 * Sends desktop notifications for the page and carries the user's activations back to it. A
 * `notify` call is parsed into a Request, waits in when_ready() until the bus is connected and the
 * server's capabilities are known, and goes out through send(). The id in the server's answer
 * links it to what follows: shown() files the tag and channel under it, and on_signal() looks them
 * up there when the notification is activated or closed. A failed Notify clears the known
 * capabilities, so the next request asks for them again.
 */
#include "shell/notification_service.h"

#include <gio/gio.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "shell/application.h"
#include "shell/arguments.h"
#include "shell/carried.h"
#include "shell/owned.h"

namespace shell {
namespace {

constexpr char bus_name[] = "org.freedesktop.Notifications";
constexpr char object_path[] = "/org/freedesktop/Notifications";
constexpr char interface_name[] = "org.freedesktop.Notifications";
constexpr char default_action[] = "default";
// A server that takes longer than this to answer is as good as absent.
constexpr int call_timeout_ms = 10'000;

// The `image-data` hint, (iiibiiay): width, height, rowstride, alpha, bits per sample,
// channels, pixels. Null when the image is empty or its size does not match its pixels.
GVariant* image_data_hint(const NotificationImage& image) {
  // The cast makes the product a std::size_t before it can overflow an int. A 48 by 48 image must
  // bring 48 * 48 * 4 = 9216 bytes.
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4)
    return nullptr;
  GVariant* pixels =
      g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, image.rgba.data(), image.rgba.size(), 1);
  // `@ay` takes the ready-made array as it is. The rowstride is width * 4 because the rows have no
  // padding: 192 bytes for a width of 48.
  return g_variant_new("(iiibii@ay)", image.width, image.height, image.width * 4, TRUE, 8, 4,
                       pixels);
}

// Cuts the remote error's name off the front of the message, changing `error` in place; the text
// is copied, so the caller still frees the error.
std::string dbus_error_text(GError* error) {
  if (error == nullptr) return "unknown error";
  g_dbus_error_strip_remote_error(error);
  return error->message;
}

// Where a notification's activation goes.
struct Shown {
  std::string tag;
  std::shared_ptr<EventChannel> on_action;
};

// The service's state. Asynchronous callbacks hold it weakly: an answer that arrives after the
// service has gone is dropped.
class Notifier : public std::enable_shared_from_this<Notifier> {
 public:
  Notifier(NotificationIdentity identity, NotificationActivated on_activated)
      : identity_(std::move(identity)), on_activated_(std::move(on_activated)) {}
  // g_bus_get() hands out a connection shared by the whole process, so dropping our reference
  // would not end the subscription.
  ~Notifier() {
    if (connection_ && subscription_ != 0)
      g_dbus_connection_signal_unsubscribe(connection_.get(), subscription_);
  }

  struct Request {
    std::string title, body, tag, action_label;
    std::shared_ptr<EventChannel> on_action;
  };

  void notify(Request request, Reply reply) {
    when_ready([owner = weak_from_this(), request = std::move(request),
                reply = std::move(reply)](std::expected<void, std::string> ready) mutable {
      auto self = owner.lock();
      if (!self) return;
      if (!ready)
        return reply(std::unexpected("notifications are not available: " + ready.error()));
      self->send(std::move(request), std::move(reply));
    });
  }

 private:
  using Ready = std::function<void(std::expected<void, std::string>)>;

  // Connects to the session bus once, then asks the server for its capabilities until one
  // answers: a server may start after the program.
  void when_ready(Ready ready) {
    if (connection_ && capabilities_known_) return ready({});
    if (connection_) return ask_capabilities(std::move(ready));
    waiting_for_bus_.push_back(std::move(ready));
    // Only the first waiter starts the connection; the others just queue. Three calls before the
    // bus answers make one g_bus_get() and three entries.
    if (waiting_for_bus_.size() > 1) return;
    auto done = async_callback([owner = weak_from_this()](GObject*, GAsyncResult* result) {
      g_autoptr(GError) error = nullptr;
      auto connection = adopt(g_bus_get_finish(result, &error));
      std::string failure = connection ? "" : dbus_error_text(error);
      auto self = owner.lock();
      if (!self) return;
      self->bus_answered(std::move(connection), failure);
    });
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, done.callback, done.data);
  }

  void bus_answered(Owned<GDBusConnection> connection, const std::string& error) {
    // Emptied before any waiter runs: after a failure the next call is again the first in the list
    // and tries the bus anew.
    auto waiting = std::exchange(waiting_for_bus_, {});
    if (!connection) {
      for (auto& ready : waiting) ready(std::unexpected(error));
      return;
    }
    connection_ = std::move(connection);
    // Subscribed before the first notification goes out, so that no activation is missed.
    auto owner = carry(weak_from_this());
    subscription_ = g_dbus_connection_signal_subscribe(
        connection_.get(), bus_name, interface_name, nullptr, object_path, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
           GVariant* parameters, gpointer data) {
          if (auto self = carried<std::weak_ptr<Notifier>>(data).lock())
            self->on_signal(signal, parameters);
        },
        owner.data, owner.destroy);
    for (auto& ready : waiting) ask_capabilities(std::move(ready));
  }

  void ask_capabilities(Ready ready) {
    auto done = async_callback([owner = weak_from_this(), ready = std::move(ready)](
                                   GObject* source, GAsyncResult* result) {
      g_autoptr(GError) error = nullptr;
      g_autoptr(GVariant) answer =
          g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
      auto self = owner.lock();
      if (!self) return;
      if (answer == nullptr) return ready(std::unexpected(dbus_error_text(error)));
      // `^a&s` allocates only the array; the strings still belong to `answer`, which must outlive
      // the loop.
      g_autofree const gchar** capabilities = nullptr;
      g_variant_get(answer, "(^a&s)", &capabilities);
      // Reset first, since the server answering now may be another one than last time.
      self->body_markup_ = false;
      for (auto* capability = capabilities; capability && *capability; ++capability)
        if (std::string_view(*capability) == "body-markup") self->body_markup_ = true;
      self->capabilities_known_ = true;
      ready({});
    });
    g_dbus_connection_call(connection_.get(), bus_name, object_path, interface_name,
                           "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                           G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, done.callback,
                           done.data);
  }

  void send(Request request, Reply reply) {
    // An id of 0 asks for a new notification; the id last recorded for the tag asks the server to
    // replace that one.
    auto earlier = replaced_by_tag_.find(request.tag);
    guint32 replaces_id = earlier != replaced_by_tag_.end() ? earlier->second : 0;
    // A server that reads markup in the body would take a "<" or "&" from the page as markup.
    std::string body = request.body;
    // With markup, "R&D" goes out as "R&amp;D"; without it the body goes unchanged, or the user
    // would read the entity itself.
    if (body_markup_) {
      g_autofree gchar* escaped = g_markup_escape_text(body.c_str(), -1);
      body = escaped;
    }
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE_STRING_ARRAY);
    // The list holds pairs, a key and then its label, so these two strings make one action.
    g_variant_builder_add(&actions, "s", default_action);
    g_variant_builder_add(&actions, "s", request.action_label.c_str());
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(identity_.desktop_entry.c_str()));
    if (GVariant* image = image_data_hint(identity_.icon))
      g_variant_builder_add(&hints, "{sv}", "image-data", image);
    // Copies the strings and uses up both builders, so it has to come before `request` is moved
    // into the callback below. The final -1 leaves the time on screen to the server.
    GVariant* parameters = g_variant_new("(susssasa{sv}i)", identity_.app_name.c_str(), replaces_id,
                                         identity_.icon_name.c_str(), request.title.c_str(),
                                         body.c_str(), &actions, &hints, -1);

    auto done = async_callback([owner = weak_from_this(), request = std::move(request),
                                reply = std::move(reply)](GObject* source,
                                                          GAsyncResult* result) mutable {
      g_autoptr(GError) error = nullptr;
      g_autoptr(GVariant) answer =
          g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
      auto self = owner.lock();
      if (!self) return;
      if (answer == nullptr) {
        // The server may have gone: ask again for its capabilities next time.
        self->capabilities_known_ = false;
        return reply(std::unexpected("notifications are not available: " + dbus_error_text(error)));
      }
      guint32 id = 0;
      g_variant_get(answer, "(u)", &id);
      self->shown(id, std::move(request));
      reply(nullptr);
    });
    g_dbus_connection_call(connection_.get(), bus_name, object_path, interface_name, "Notify",
                           parameters, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                           call_timeout_ms, nullptr, done.callback, done.data);
  }

  // A server that did not replace the earlier notification shows both: each stays clickable
  // until it is closed.
  void shown(guint32 id, Request request) {
    // If the server replaced id 7 it answers 7 again, and the new channel overwrites the old. If
    // it answers 8, the tag now leads to 8 while shown_ keeps both 7 and 8.
    replaced_by_tag_[request.tag] = id;
    shown_[id] = Shown{request.tag, std::move(request.on_action)};
  }

  void on_signal(std::string_view signal, GVariant* parameters) {
    if (signal == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
      guint32 id = 0;
      const gchar* action = nullptr;
      g_variant_get(parameters, "(u&s)", &id, &action);
      auto found = shown_.find(id);
      // The signal may concern another program's notification, whose id is not in shown_.
      if (found == shown_.end() || std::string_view(action) != default_action) return;
      // A copy, so that the tag and channel stay valid whatever the handler does to the map. The
      // entry itself stays until NotificationClosed.
      Shown activated = found->second;
      if (on_activated_) on_activated_(activated.tag);
      if (activated.on_action) activated.on_action->send({{"tag", activated.tag}});
    } else if (signal == "NotificationClosed" &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
      guint32 id = 0, reason = 0;
      g_variant_get(parameters, "(uu)", &id, &reason);
      auto found = shown_.find(id);
      if (found == shown_.end()) return;
      // The tag is forgotten only if it still leads to this id: when 7 closes after 8 took over
      // the tag, the entry for 8 remains.
      if (auto tagged = replaced_by_tag_.find(found->second.tag);
          tagged != replaced_by_tag_.end() && tagged->second == id)
        replaced_by_tag_.erase(tagged);
      shown_.erase(found);
    }
  }

  NotificationIdentity identity_;
  NotificationActivated on_activated_;
  Owned<GDBusConnection> connection_;
  guint subscription_ = 0;
  // Holds callbacks only while a g_bus_get() is under way; its size tells when_ready() whether one
  // has been started.
  std::vector<Ready> waiting_for_bus_;
  bool capabilities_known_ = false;
  bool body_markup_ = false;
  std::map<std::string, guint32> replaced_by_tag_;
  std::map<guint32, Shown> shown_;
};

class NotificationService final : public Service {
 public:
  // app_name_ must be declared before notifier_: members are initialised in that order, and the
  // second initialiser moves `identity` away.
  NotificationService(NotificationIdentity identity, NotificationActivated on_activated)
      : app_name_(identity.app_name),
        notifier_(std::make_shared<Notifier>(std::move(identity), std::move(on_activated))) {}
  std::string_view name() const override { return "notification"; }
  void call(Application& app, const Call& call, Reply reply) override {
    if (call.operation != "notify") return reply(unknown_operation(call));
    Notifier::Request request;
    // The three texts are required: the first one that string_argument() rejects ends the call
    // before anything is sent.
    for (auto [key, field] : {std::pair{"title", &request.title}, std::pair{"body", &request.body},
                              std::pair{"tag", &request.tag}}) {
      auto value = string_argument(call.args, call.operation, key);
      if (!value) return reply(std::unexpected(value.error()));
      *field = std::move(*value);
    }
    request.action_label = app_name_;
    if (call.args.contains("action")) {
      auto label = string_argument(call.args, call.operation, "action");
      // A present but empty `action` is an error, not a request for the default label.
      if (!label || label->empty())
        return reply(std::unexpected(argument_error(call.operation, "action", "a label")));
      request.action_label = std::move(*label);
    }
    if (call.args.contains("onAction")) {
      auto channel = app.channel_argument(call, "onAction");
      if (!channel) return reply(std::unexpected(channel.error()));
      request.on_action = std::move(*channel);
    }
    notifier_->notify(std::move(request), std::move(reply));
  }

 private:
  std::string app_name_;
  // Shared because weak_from_this() yields a usable pointer only for an object that a shared_ptr
  // owns.
  std::shared_ptr<Notifier> notifier_;
};

}  // namespace

std::unique_ptr<Service> make_notification_service(NotificationIdentity identity,
                                                   NotificationActivated on_activated) {
  return std::make_unique<NotificationService>(std::move(identity), std::move(on_activated));
}

}  // namespace shell
