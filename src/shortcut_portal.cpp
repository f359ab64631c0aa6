/*
 * Drives the exchange with the portal as a chain of callbacks, in which each step is started by
 * the answer to the one before: bus, version, session, binding and, if still missing, the
 * trigger's name. The steps that need a Response signal share one slot (handler, path and
 * subscription), so a request must be answered or dropped before the next is prepared. Success
 * ends in settle(); failure goes through give_up(), which tears down what exists and then settles
 * too. Callbacks hold a bare pointer to the object, so the cancellable and the unsubscriptions
 * decide whether they may still touch it.
 */
#include "shortcut_portal.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <utility>

#include "shell/carried.h"

namespace velto {
namespace {

constexpr char portal_name[] = "org.freedesktop.portal.Desktop";
constexpr char portal_path[] = "/org/freedesktop/portal/desktop";
constexpr char shortcuts_interface[] = "org.freedesktop.portal.GlobalShortcuts";
constexpr char request_interface[] = "org.freedesktop.portal.Request";
constexpr char session_interface[] = "org.freedesktop.portal.Session";
constexpr char request_base[] = "/org/freedesktop/portal/desktop/request/";
constexpr char session_base[] = "/org/freedesktop/portal/desktop/session/";

// Callbacks ask this before they use the captured object: a cancelled call still delivers its
// callback, possibly after the object was destroyed. A null error, meaning success, counts as not
// cancelled.
bool cancelled(const GError* error) {
  return error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

// ":1.42" becomes "1_42", as the portal spells the sender in its object paths.
std::string path_sender(const char* unique_name) {
  // A connection that is not on a message bus has no unique name; the sender is then empty rather
  // than built from a null pointer.
  std::string sender = unique_name != nullptr ? unique_name : "";
  if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
  std::ranges::replace(sender, '.', '_');
  return sender;
}

// A text-valued entry of a vardict (object paths count: portals differ in the type).
std::optional<std::string> text_entry(GVariant* dict, const char* key) {
  // With no expected type given, the lookup returns the entry whatever it holds, so the type has
  // to be tested before the text is read. g_variant_get_string accepts object paths as well as
  // strings.
  g_autoptr(GVariant) value = g_variant_lookup_value(dict, key, nullptr);
  if (value == nullptr) return std::nullopt;
  if (!g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) &&
      !g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
    return std::nullopt;
  return std::string(g_variant_get_string(value, nullptr));
}

// A token ends an object path: one element, [A-Za-z0-9_], kept short.
bool is_session_token(std::string_view token) {
  // Also decides whether a token read from disk is usable: an empty file, a trailing newline or 65
  // characters all fail, while 64 characters still pass.
  return !token.empty() && token.size() <= 64 &&
         std::ranges::all_of(token, [](char c) { return g_ascii_isalnum(c) || c == '_'; });
}

// Two 32-bit numbers of at most 10 digits give 6 + 10 + 1 + 10 = 27 characters at the longest, so
// the result passes is_session_token.
std::string random_token() {
  return "velto_" + std::to_string(g_random_int()) + "_" + std::to_string(g_random_int());
}

// The "toggle" shortcut as both CreateSession's options and BindShortcuts carry it.
GVariant* toggle_shortcuts() {
  // Adding a builder to another container ends and clears it, so neither builder needs freeing
  // here. The returned value is floating: the message it is put into takes it over, and a caller
  // must not unref it.
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&properties, "{sv}", "description",
                        g_variant_new_string(std::string(portal_toggle_description).c_str()));
  g_variant_builder_add(&properties, "{sv}", "preferred_trigger",
                        g_variant_new_string(std::string(portal_preferred_trigger).c_str()));
  GVariantBuilder shortcuts;
  g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
  g_variant_builder_add(&shortcuts, "(sa{sv})", std::string(portal_toggle_shortcut_id).c_str(),
                        &properties);
  return g_variant_builder_end(&shortcuts);
}

// Fire and forget: the answer does not matter to us.
void call_without_reply(GDBusConnection* connection, const std::string& path,
                        const char* interface) {
  // The portal is not started just to be told to close something. No cancellable is passed either,
  // so the message still goes out after the object's own cancellable has been triggered.
  g_dbus_connection_call(connection, portal_name, path.c_str(), interface, "Close", nullptr,
                         nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
}

}  // namespace

std::string kept_session_token(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / kept_session_token_file;
  {
    // A missing or unreadable file reads as an empty token, which fails the check and leads to a
    // new one. The inner scope closes the file before it may be replaced.
    std::ifstream kept(file);
    std::string token(std::istreambuf_iterator<char>(kept), {});
    if (is_session_token(token)) return token;
  }
  std::string token = random_token();
  // Written whole under another name first, so that a run cut short leaves no half token.
  const std::filesystem::path partial = file.string() + ".new";
  // The partial file sits in the same folder as the final one, so the rename replaces the old
  // token in one step. A failure at either point is passed over and the new token is still
  // returned, though the next run will not find it.
  if (g_file_set_contents_full(partial.c_str(), token.data(), static_cast<gssize>(token.size()),
                               G_FILE_SET_CONTENTS_CONSISTENT, 0600, nullptr)) {
    if (g_rename(partial.c_str(), file.c_str()) != 0) g_unlink(partial.c_str());
  }
  return token;
}

std::unique_ptr<ShortcutPortal> ShortcutPortal::start(ActivationHandler on_activated,
                                                      Options options) {
  // The options are copied, not moved, because the connection in them is read again below. The
  // constructor is private, which rules out std::make_unique.
  std::unique_ptr<ShortcutPortal> portal(new ShortcutPortal(std::move(on_activated), options));
  // The timer and the calls below go with the portal: the timer stops with it, and its
  // cancellable ends the calls before their callbacks can reach it.
  ShortcutPortal* self = portal.get();
  portal->give_up_timer_.start(static_cast<std::uint64_t>(portal->give_up_delay_.count()), [self] {
    if (!self->settled_) self->give_up();
    return false;
  });
  // A connection supplied by the caller is used at once, so the first call is already sent when
  // start() returns; its answer still arrives later, through the main context.
  if (options.connection != nullptr) {
    portal->begin(options.connection);
  } else {
    auto done = shell::async_callback([self](GObject*, GAsyncResult* result) {
      g_autoptr(GError) error = nullptr;
      g_autoptr(GDBusConnection) connection = g_bus_get_finish(result, &error);
      if (cancelled(error)) return;
      // Without a bus there is no connection_, and give_up() then has nothing to close and goes
      // straight to settling.
      if (connection == nullptr) return self->give_up();
      self->begin(connection);
    });
    g_bus_get(G_BUS_TYPE_SESSION, portal->cancellable_.get(), done.callback, done.data);
  }
  return portal;
}

// A session token that fails is_session_token, the empty default included, is replaced by a random
// one, so what later ends the session's object path is a valid path element.
ShortcutPortal::ShortcutPortal(ActivationHandler on_activated, Options options)
    : on_activated_(std::move(on_activated)),
      give_up_delay_(options.give_up),
      on_settled_(std::move(options.on_settled)),
      session_token_(is_session_token(options.session_token) ? std::move(options.session_token)
                                                             : random_token()),
      cancellable_(g_cancellable_new()) {}

// Cancelling comes first so that pending calls end as cancelled and their callbacks leave the
// object alone. After a give-up that closed everything, the subscriptions are zero and the session
// handle is empty, so nothing is closed twice. on_settled_ is not run from here.
ShortcutPortal::~ShortcutPortal() {
  g_cancellable_cancel(cancellable_.get());
  if (!connection_) return;
  drop_request();
  for (guint* subscription : {&activated_subscription_, &changed_subscription_}) {
    if (*subscription != 0) g_dbus_connection_signal_unsubscribe(connection_.get(), *subscription);
  }
  if (!session_handle_.empty()) {
    call_without_reply(connection_.get(), session_handle_, session_interface);
    // The program is ending: the close must leave before the connection goes.
    g_dbus_connection_flush_sync(connection_.get(), nullptr, nullptr);
  }
}

// The sender must be known before the first request, since prepare_request and create_session
// build their object paths from it.
void ShortcutPortal::begin(GDBusConnection* connection) {
  connection_ = shell::retain(connection);
  sender_ = path_sender(g_dbus_connection_get_unique_name(connection));
  probe_version();
}

void ShortcutPortal::probe_version() {
  auto done = shell::async_callback([this](GObject* source, GAsyncResult* result) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply =
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (cancelled(error)) return;            // `this` may be gone
    if (reply == nullptr) return give_up();  // no portal, or no such interface
    g_autoptr(GVariant) value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // The property arrives inside a variant, so its type is checked before the number is read: a
    // value of another type, or version 0, ends the attempt.
    if (!g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32) || g_variant_get_uint32(value) < 1)
      return give_up();
    create_session();
  });
  // Unlike the Close calls, this one lets the bus start the portal if it is not running yet.
  g_dbus_connection_call(
      connection_.get(), portal_name, portal_path, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", shortcuts_interface, "version"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, -1, cancellable_.get(), done.callback, done.data);
}

std::string ShortcutPortal::next_token() {
  // Unique within this process; the random part keeps a token from a previous run of the
  // program on the same connection name from ever meeting this one.
  return "velto" + std::to_string(++token_counter_) + "_" + std::to_string(g_random_int());
}

// Subscribes before the call is sent, so a Response that comes quickly is not missed. With sender
// "1_42" and token "velto1_7" the path is "/org/freedesktop/portal/desktop/request/1_42/velto1_7".
// The token returned must go into the call's options as handle_token, or the portal will answer on
// another path.
std::string ShortcutPortal::prepare_request(ResponseHandler on_response) {
  std::string token = next_token();
  on_response_ = on_response;
  follow_request(request_base + sender_ + "/" + token);
  return token;
}

// Replaces the previous subscription, so one Response subscription exists at a time. Called a
// second time for the same request when the portal reports a path other than the predicted one.
void ShortcutPortal::follow_request(const std::string& path) {
  if (response_subscription_ != 0)
    g_dbus_connection_signal_unsubscribe(connection_.get(), response_subscription_);
  request_path_ = path;
  response_subscription_ = g_dbus_connection_signal_subscribe(
      connection_.get(), portal_name, request_interface, "Response", path.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_response_signal, this, nullptr);
}

void ShortcutPortal::send_request(const char* method, GVariant* parameters) {
  // The path is captured when the call is sent; comparing it on return tells whether the slot
  // still belongs to this request or has passed to a later one.
  auto done = shell::async_callback(
      [this, expected = request_path_](GObject* source, GAsyncResult* result) {
        g_autoptr(GError) error = nullptr;
        g_autoptr(GVariant) reply =
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (cancelled(error)) return;  // `this` may be gone
        if (reply == nullptr) return give_up();
        // The handle points into the reply and is valid while the reply lives; follow_request
        // keeps its own copy.
        const char* handle = nullptr;
        g_variant_get(reply, "(&o)", &handle);
        // Portals older than the handle-token rule choose the path themselves. Only while this
        // request is still the one waiting: its Response may have come before this reply.
        if (on_response_ != nullptr && request_path_ == expected && expected != handle)
          follow_request(handle);
      });
  g_dbus_connection_call(connection_.get(), portal_name, portal_path, shortcuts_interface, method,
                         parameters, G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1,
                         cancellable_.get(), done.callback, done.data);
}

void ShortcutPortal::on_response_signal(GDBusConnection*, const gchar*, const gchar* path,
                                        const gchar*, const gchar*, GVariant* parameters,
                                        gpointer self) {
  auto* portal = static_cast<ShortcutPortal*>(self);
  // A signal for an earlier path, or one that comes when no handler is waiting, is ignored.
  if (portal->request_path_ != path || portal->on_response_ == nullptr) return;
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
  guint32 response = 0;
  g_autoptr(GVariant) results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &response, &results);
  // The handler is taken out of the slot first: drop_request then sees an answered request and
  // sends no Close for it, and the slot is free when the handler prepares the next request.
  ResponseHandler handler = std::exchange(portal->on_response_, nullptr);
  portal->drop_request();
  (portal->*handler)(response, results);
}

// Serves both ends of a request. After an answer the handler is already null and this just clears
// the slot; otherwise the Close is sent, which needs request_path_ before it is cleared.
void ShortcutPortal::drop_request() {
  if (response_subscription_ != 0) {
    g_dbus_connection_signal_unsubscribe(connection_.get(), response_subscription_);
    response_subscription_ = 0;
  }
  // A request still unanswered is withdrawn, so that the desktop drops its dialog if it shows one.
  if (on_response_ != nullptr)
    call_without_reply(connection_.get(), request_path_, request_interface);
  on_response_ = nullptr;
  request_path_.clear();
}

void ShortcutPortal::create_session() {
  // Two tokens travel in this call: this one names the request and is new each time, while
  // session_token_ names the session and may be the same across runs.
  std::string token = prepare_request(&ShortcutPortal::on_session_created);
  // Known before the answer, so that giving up while the portal is silent still closes it.
  session_handle_ = session_base + sender_ + "/" + session_token_;
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "session_handle_token",
                        g_variant_new_string(session_token_.c_str()));
  g_variant_builder_add(&options, "{sv}", "shortcuts", toggle_shortcuts());
  send_request("CreateSession", g_variant_new("(a{sv})", &options));
}

// The handle in the answer replaces the predicted one. If the answer reports success but its
// handle is missing or malformed, the predicted handle stays set, so give_up() still tries to
// close that session. The path check matters because the handle is later packed as an object path,
// which must be valid.
void ShortcutPortal::on_session_created(std::uint32_t response, GVariant* results) {
  std::optional<std::string> handle = text_entry(results, "session_handle");
  if (response != 0) session_handle_.clear();  // no session was created
  if (response != 0 || !handle || !g_variant_is_object_path(handle->c_str())) return give_up();
  session_handle_ = *handle;
  // Subscribed before binding, so signals that follow the binding closely are not lost.
  subscribe_session_signals();
  // A desktop that binds the session's shortcuts at once lists them in its answer; asking it to
  // bind them again may open its settings instead.
  g_autoptr(GVariant) shortcuts =
      g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
  if (shortcuts != nullptr) take_shortcuts(shortcuts);
  if (!bound_) return bind_shortcuts();
  settle();
  if (!trigger_) list_shortcuts();
}

// Both signals come from the portal's own object, not from the session's, so the subscription
// cannot tell sessions apart; on_portal_signal compares the session handle instead.
void ShortcutPortal::subscribe_session_signals() {
  activated_subscription_ = g_dbus_connection_signal_subscribe(
      connection_.get(), portal_name, shortcuts_interface, "Activated", portal_path, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_portal_signal, this, nullptr);
  changed_subscription_ = g_dbus_connection_signal_subscribe(
      connection_.get(), portal_name, shortcuts_interface, "ShortcutsChanged", portal_path, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_portal_signal, this, nullptr);
}

void ShortcutPortal::bind_shortcuts() {
  std::string token = prepare_request(&ShortcutPortal::on_shortcuts_bound);
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  send_request("BindShortcuts", g_variant_new("(o@a(sa{sv})sa{sv})", session_handle_.c_str(),
                                              toggle_shortcuts(), "", &options));
}

void ShortcutPortal::on_shortcuts_bound(std::uint32_t response, GVariant* results) {
  if (response != 0) return give_up();  // 1: the user cancelled, 2: refused or failed
  g_autoptr(GVariant) shortcuts =
      g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
  if (shortcuts != nullptr) take_shortcuts(shortcuts);
  // Success with no list, or with a list that lacks "toggle", leaves bound_ false and counts as
  // failure.
  if (!bound_) return give_up();
  settle();
  // Some desktops leave the trigger out of the answer; their list names it.
  if (!trigger_) list_shortcuts();
}

// Runs after settle(), so the give-up timer is already stopped and on_settled_ has run: the
// trigger's name may appear later than the end of the attempt.
void ShortcutPortal::list_shortcuts() {
  std::string token = prepare_request(&ShortcutPortal::on_shortcuts_listed);
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  send_request("ListShortcuts", g_variant_new("(oa{sv})", session_handle_.c_str(), &options));
}

void ShortcutPortal::on_shortcuts_listed(std::uint32_t response, GVariant* results) {
  if (response != 0) return;  // the shortcut stays bound; only its name is unknown
  g_autoptr(GVariant) shortcuts =
      g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
  if (shortcuts != nullptr) take_shortcuts(shortcuts);
}

// Adds to what is known and does not clear it: a list without "toggle" leaves bound_ and trigger_
// unchanged, and an empty description keeps the earlier trigger.
void ShortcutPortal::take_shortcuts(GVariant* shortcuts) {
  GVariantIter iter;
  g_variant_iter_init(&iter, shortcuts);
  const char* id = nullptr;
  GVariant* properties = nullptr;
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
    // Each round hands over a new reference to the properties; taking it here releases it on the
    // `continue` path too. The id is borrowed from the list.
    g_autoptr(GVariant) owned = properties;
    if (id != portal_toggle_shortcut_id) continue;
    bound_ = true;
    std::optional<std::string> trigger = text_entry(properties, "trigger_description");
    if (trigger && !trigger->empty()) trigger_ = std::move(trigger);
  }
}

void ShortcutPortal::on_portal_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                      const gchar* signal, GVariant* parameters, gpointer self) {
  auto* portal = static_cast<ShortcutPortal*>(self);
  if (std::string_view(signal) == "Activated") {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
    const char* session = nullptr;
    const char* id = nullptr;
    guint64 timestamp = 0;
    g_variant_get(parameters, "(&o&sta{sv})", &session, &id, &timestamp, nullptr);
    // Activations of another session or shortcut are dropped, as are those that come before the
    // binding is confirmed.
    if (portal->session_handle_ != session || id != portal_toggle_shortcut_id || !portal->bound_)
      return;
    if (portal->on_activated_) portal->on_activated_(timestamp);
  } else if (std::string_view(signal) == "ShortcutsChanged") {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa(sa{sv}))"))) return;
    const char* session = nullptr;
    g_autoptr(GVariant) shortcuts = nullptr;
    g_variant_get(parameters, "(&o@a(sa{sv}))", &session, &shortcuts);
    if (portal->session_handle_ != session || !portal->bound_) return;
    portal->take_shortcuts(shortcuts);
  }
}

// Can be reached more than once, for instance when a give-up follows a successful binding. The
// flag is set before the callback runs, so on_settled_ runs once even if it leads back here.
void ShortcutPortal::settle() {
  give_up_timer_.stop();
  if (std::exchange(settled_, true)) return;
  if (on_settled_) on_settled_();
}

// The results are reset before settle(), so that on_settled_ already sees bound() as false and no
// trigger.
void ShortcutPortal::give_up() {
  bound_ = false;
  trigger_.reset();
  if (connection_) close_everything();
  settle();
}

// The cancellable is not renewed, so calls made with it afterwards would fail as cancelled: the
// attempt cannot be resumed on this object. Zeroing the subscriptions and clearing the handle
// keeps the destructor from releasing them again.
void ShortcutPortal::close_everything() {
  drop_request();
  g_cancellable_cancel(cancellable_.get());
  for (guint* subscription : {&activated_subscription_, &changed_subscription_}) {
    if (*subscription != 0) g_dbus_connection_signal_unsubscribe(connection_.get(), *subscription);
    *subscription = 0;
  }
  if (!session_handle_.empty())
    call_without_reply(connection_.get(), session_handle_, session_interface);
  session_handle_.clear();
}

}  // namespace velto
