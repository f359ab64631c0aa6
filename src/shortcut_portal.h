// The window toggle's shortcut on Wayland desktops, bound through the XDG desktop portal's
// GlobalShortcuts interface (org.freedesktop.portal.GlobalShortcuts on the session bus).
//
// Everything runs asynchronously on the main context of the thread that calls start(): the
// portal is asked whether it offers the interface, a session is created with the shortcut
// "toggle" (F3 as the preferred trigger), the shortcut is bound unless the session's answer
// already holds it, and each activation of it reaches the handler. Desktops differ: KDE Plasma
// 5.27 binds only what CreateSession names (its BindShortcuts opens System Settings and binds
// nothing), and names what it binds after the session token, so a program that wants to keep
// its key across runs passes the same token every time (kept_session_token). An
// absent or old portal, a refused or cancelled request, a failed call or a portal that has not
// bound the shortcut within the give-up delay ends the attempt without a word: the program then
// goes on without the shortcut.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/owned.h"
#include "shell/timer.h"

namespace velto {

inline constexpr std::string_view portal_toggle_shortcut_id = "toggle";
inline constexpr std::string_view portal_toggle_description = "Afficher ou masquer Velto";
inline constexpr std::string_view portal_preferred_trigger = "F3";
inline constexpr std::chrono::milliseconds portal_give_up{10'000};
inline constexpr std::string_view kept_session_token_file = ".shortcut-session";

// The session token kept in `folder` (the program's private data folder), made and written there
// (readable by the user only) when none is kept yet or the file holds no valid token. Where it
// cannot be written, the new token serves this run only.
std::string kept_session_token(const std::filesystem::path& folder);

class ShortcutPortal {
 public:
  // Called on the main context for each activation of "toggle", with the activation's
  // timestamp as the portal gives it.
  using ActivationHandler = std::function<void(std::uint64_t timestamp)>;

  struct Options {
    // The bus to find the portal on; null takes the session bus (fetched asynchronously).
    GDBusConnection* connection = nullptr;
    std::chrono::milliseconds give_up = portal_give_up;
    // The session handle token; empty: a new one for this run.
    std::string session_token;
    // Called once, when the attempt has ended (bound or given up).
    std::function<void()> on_settled;
  };

  // Starts the attempt; returns at once.
  static std::unique_ptr<ShortcutPortal> start(ActivationHandler on_activated, Options options);
  static std::unique_ptr<ShortcutPortal> start(ActivationHandler on_activated) {
    return start(std::move(on_activated), Options{});
  }

  // Closes the portal session, if one was created.
  ~ShortcutPortal();
  ShortcutPortal(const ShortcutPortal&) = delete;
  ShortcutPortal& operator=(const ShortcutPortal&) = delete;

  // Whether the desktop has bound "toggle".
  bool bound() const { return bound_; }
  // The trigger the desktop assigned to "toggle" as it describes it ("F3", "Ctrl+F3"), when it
  // said one.
  const std::optional<std::string>& trigger() const { return trigger_; }
  // Whether the attempt has ended: bound, or given up.
  bool settled() const { return settled_; }

 private:
  ShortcutPortal(ActivationHandler on_activated, Options options);

  void begin(GDBusConnection* connection);
  void probe_version();
  void create_session();
  void bind_shortcuts();
  void list_shortcuts();
  // A request's answer comes as the Response signal of its Request object, whose path follows
  // from our unique name and the handle token: prepare_request subscribes to it and returns the
  // token, send_request then makes the call (whose parameters carry the token).
  using ResponseHandler = void (ShortcutPortal::*)(std::uint32_t, GVariant*);
  std::string prepare_request(ResponseHandler on_response);
  void send_request(const char* method, GVariant* parameters);
  void follow_request(const std::string& path);
  void on_session_created(std::uint32_t response, GVariant* results);
  void on_shortcuts_bound(std::uint32_t response, GVariant* results);
  void on_shortcuts_listed(std::uint32_t response, GVariant* results);
  void take_shortcuts(GVariant* shortcuts);
  void subscribe_session_signals();
  void settle();
  void give_up();
  void close_everything();
  void drop_request();
  std::string next_token();

  static void on_response_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar*, GVariant*, gpointer);
  static void on_portal_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar*, GVariant*, gpointer);

  ActivationHandler on_activated_;
  std::chrono::milliseconds give_up_delay_;
  std::function<void()> on_settled_;
  std::string session_token_;
  shell::Owned<GCancellable> cancellable_;
  shell::Owned<GDBusConnection> connection_;
  std::string sender_;  // the unique name as the portal's object paths spell it
  unsigned token_counter_ = 0;
  shell::Timer give_up_timer_;

  // The request waiting for its Response.
  std::string request_path_;
  guint response_subscription_ = 0;
  ResponseHandler on_response_ = nullptr;

  std::string session_handle_;
  guint activated_subscription_ = 0;
  guint changed_subscription_ = 0;

  bool bound_ = false;
  bool settled_ = false;
  std::optional<std::string> trigger_;
};

}  // namespace velto
