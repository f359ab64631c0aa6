// The portal client against the real xdg-desktop-portal on a private bus of its own, with the
// stand-in desktop backend (tests/support/portal_backend.py) behind it.
#include "shortcut_portal.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// This name ties three things together: the .portal file names it, start() waits until it is
// owned, and press() calls it directly.
constexpr char backend_name[] = "org.freedesktop.impl.portal.desktop.veltotest";
constexpr char portal_name[] = "org.freedesktop.portal.Desktop";

template <typename T>
using Ref = shell::Owned<T>;

// Turns the default main context until `done` holds (20 s at most: a hung portal fails the
// case instead of the whole run).
bool spin_until(const std::function<bool()>& done) {
  // The condition is tested before the deadline, so one that already holds succeeds without
  // turning the context. The iteration does not block, because some conditions change without
  // waking the context, such as a line added to the backend's log; the short sleep then keeps the
  // wait from spinning at full speed.
  auto end = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Which parts start() brings up next to the bus, and the mode handed to the backend through its
// environment. A test names only the fields that differ from a complete desktop that assigns F3.
struct Stack {
  bool portal = true;
  bool backend = true;
  std::string mode = "assign:F3";
};

class ShortcutPortalTest : public ::testing::Test {
 protected:
  // Tests with several cases call this between them as well, so it must leave the fixture ready
  // for another start() and do no harm when it runs again on an empty one. It leaves
  // settled_calls_ and activations_ alone; a test that loops resets what it counts.
  void TearDown() override {
    // Children end in reverse order of their start, so the portal and the backend go before the
    // bus they are connected to. Waiting for each one reaps it and makes sure it no longer writes
    // into the directory removed below.
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
      g_subprocess_force_exit(it->get());
      g_subprocess_wait(it->get(), nullptr, nullptr);
    }
    children_.clear();
    connection_.reset();
    // spawn() passes on any address that is not empty, so an old one would send the next bus's
    // children to a bus that has ended.
    address_.clear();
    if (!dir_.empty()) fs::remove_all(dir_);
    dir_.clear();
  }

  // A bus that can start nothing by itself, then the backend and the portal on it.
  void start(const Stack& stack) {
    // g_mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/velto-portal-test.XXXXXX";
    ASSERT_NE(g_mkdtemp(pattern), nullptr);
    dir_ = pattern;
    write(dir_ / "bus.conf",
          "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
          " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
          "<busconfig><type>session</type><listen>unix:dir=" +
              dir_.string() + "</listen><servicedir>" + (dir_ / "services").string() +
              "</servicedir><policy context=\"default\"><allow send_destination=\"*\""
              " eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
              "</busconfig>\n");
    // This directory stays empty: it is the only service directory in the configuration, so a call
    // to a name without an owner cannot start a program of the host.
    fs::create_directories(dir_ / "services");
    fs::create_directories(dir_ / "portals");
    // UseIn has to match the XDG_CURRENT_DESKTOP given to the portal below. The file is written
    // even when the backend is left out; the portal then knows of a backend that nobody provides.
    write(dir_ / "portals" / "veltotest.portal",
          std::string("[portal]\nDBusName=") + backend_name +
              "\nInterfaces=org.freedesktop.impl.portal.GlobalShortcuts;\nUseIn=veltotest\n");

    // With --nofork the bus stays the child that TearDown() ends. It prints its address to
    // standard output, which is why that stream is a pipe.
    GSubprocess* bus = spawn({"dbus-daemon", "--config-file", (dir_ / "bus.conf").string(),
                              "--nofork", "--print-address=1"},
                             static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                           G_SUBPROCESS_FLAGS_STDERR_SILENCE));
    ASSERT_NE(bus, nullptr);
    Ref<GDataInputStream> lines(g_data_input_stream_new(g_subprocess_get_stdout_pipe(bus)));
    // This read blocks until the bus has printed its address; a bus that ends early gives null
    // instead.
    g_autofree char* address =
        g_data_input_stream_read_line(lines.get(), nullptr, nullptr, nullptr);
    ASSERT_NE(address, nullptr);
    address_ = address;
    g_autoptr(GError) error = nullptr;
    // A connection of the fixture's own, since the shared session connection would lead to another
    // bus. The message bus flag makes GIO introduce itself to the bus, which it must do before it
    // can call anyone there.
    connection_.reset(g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error));
    ASSERT_NE(connection_, nullptr) << error->message;

    if (stack.backend) {
      ASSERT_NE(spawn({"/usr/bin/python3", PORTAL_BACKEND}, G_SUBPROCESS_FLAGS_NONE,
                      {{"VELTO_PORTAL_MODE", stack.mode}, {"VELTO_PORTAL_LOG", log_path()}}),
                nullptr);
      // Being spawned does not yet mean being reachable. Waiting for the name makes sure the
      // backend can be called before the portal starts, as nothing on this bus would start it on
      // demand.
      ASSERT_TRUE(spin_until([&] { return has_owner(backend_name); }));
    }
    if (stack.portal) {
      ASSERT_NE(spawn({"/usr/libexec/xdg-desktop-portal"}, G_SUBPROCESS_FLAGS_STDERR_SILENCE,
                      {{"XDG_DESKTOP_PORTAL_DIR", (dir_ / "portals").string()},
                       {"XDG_CURRENT_DESKTOP", "veltotest"}}),
                nullptr);
      ASSERT_TRUE(spin_until([&] { return has_owner(portal_name); }));
    }
  }

  std::unique_ptr<velto::ShortcutPortal> bind(std::chrono::milliseconds give_up = 10s,
                                              std::string session_token = "") {
    velto::ShortcutPortal::Options options;
    options.connection = connection_.get();
    options.give_up = give_up;
    options.session_token = std::move(session_token);
    options.on_settled = [this] { ++settled_calls_; };
    auto portal = velto::ShortcutPortal::start(
        [this](std::uint64_t timestamp) { activations_.push_back(timestamp); }, options);
    EXPECT_TRUE(spin_until([&] { return portal->settled(); }));
    return portal;
  }

  // Asks the backend to emit Activated, as the desktop does on a key press.
  void press(const std::string& id, std::uint64_t timestamp) {
    g_autoptr(GError) error = nullptr;
    // The reply only says that the backend took the request. The signal still has to pass through
    // the portal to the client, so tests turn the context afterwards.
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        connection_.get(), backend_name, "/org/freedesktop/portal/desktop",
        "gg.velto.test.PortalBackend", "Activate", g_variant_new("(st)", id.c_str(), timestamp),
        nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    ASSERT_NE(reply, nullptr) << error->message;
  }

  // What the backend has been asked so far, one entry per call.
  std::vector<nlohmann::json> backend_calls(const std::string& call) const {
    std::vector<nlohmann::json> calls;
    // The log is read from the start on every call, so repeated calls see new entries. A log that
    // does not exist yet gives an empty list, which lets tests poll for a first entry.
    std::ifstream log(log_path());
    for (std::string line; std::getline(log, line);) {
      auto entry = nlohmann::json::parse(line);
      if (entry.at("call") == call) calls.push_back(entry);
    }
    return calls;
  }

  std::string log_path() const { return (dir_ / "backend.log").string(); }

  std::vector<std::uint64_t> activations_;
  int settled_calls_ = 0;

 private:
  static void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

  bool has_owner(const char* name) {
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr, nullptr);
    // A failed call leaves this FALSE and so counts as no owner; spin_until simply asks again.
    gboolean owned = FALSE;
    if (reply != nullptr) g_variant_get(reply, "(b)", &owned);
    return owned;
  }

  // Starts a child and keeps it in children_ for TearDown(). The returned pointer is borrowed and
  // is valid only until then; null means the failure has already been reported.
  GSubprocess* spawn(const std::vector<std::string>& argv, GSubprocessFlags flags,
                     const std::vector<std::pair<std::string, std::string>>& env = {}) {
    Ref<GSubprocessLauncher> launcher(g_subprocess_launcher_new(flags));
    // The bus is started before there is an address and keeps the inherited environment; later
    // children are pointed at the private bus.
    if (!address_.empty())
      g_subprocess_launcher_setenv(launcher.get(), "DBUS_SESSION_BUS_ADDRESS", address_.c_str(),
                                   TRUE);
    for (auto& [name, value] : env)
      g_subprocess_launcher_setenv(launcher.get(), name.c_str(), value.c_str(), TRUE);
    std::vector<const char*> args;
    for (auto& arg : argv) args.push_back(arg.c_str());
    args.push_back(nullptr);
    g_autoptr(GError) error = nullptr;
    GSubprocess* child = g_subprocess_launcher_spawnv(launcher.get(), args.data(), &error);
    if (child == nullptr) {
      ADD_FAILURE() << argv[0] << ": " << error->message;
      return nullptr;
    }
    children_.emplace_back(child);
    return child;
  }

  fs::path dir_;
  std::string address_;
  Ref<GDBusConnection> connection_;
  std::vector<Ref<GSubprocess>> children_;
};

TEST_F(ShortcutPortalTest, BindsToggleWithF3PreferredAndReportsTheAssignedTrigger) {
  struct Case {
    std::string assigned;
  };
  for (const Case& c : {Case{"F3"}, Case{"Ctrl+F3"}}) {
    SCOPED_TRACE(c.assigned);
    start({.mode = "assign:" + c.assigned});
    auto portal = bind();
    EXPECT_TRUE(portal->bound());
    EXPECT_EQ(portal->trigger(), c.assigned);
    EXPECT_EQ(settled_calls_, 1);

    auto sessions = backend_calls("CreateSession");
    ASSERT_EQ(sessions.size(), 1u);
    auto binds = backend_calls("BindShortcuts");
    ASSERT_EQ(binds.size(), 1u);
    EXPECT_EQ(binds[0]["session"], sessions[0]["session"]);
    auto toggle = nlohmann::json::parse(R"([["toggle", {"description": "Afficher ou masquer Velto",
                                                        "preferred_trigger": "F3"}]])");
    EXPECT_EQ(binds[0]["shortcuts"], toggle);
    // Some desktops bind only what the session was created with.
    EXPECT_EQ(sessions[0]["shortcuts"], toggle);
    portal.reset();
    TearDown();
    settled_calls_ = 0;
  }
}

TEST_F(ShortcutPortalTest, EachActivationOfToggleReachesTheHandlerWithItsTimestamp) {
  start({});
  auto portal = bind();
  ASSERT_TRUE(portal->bound());
  press("toggle", 1234567);
  // Were this one passed on, the list would begin 1234567, 99 and the comparison below would fail.
  press("something-else", 99);
  press("toggle", 1234999);
  ASSERT_TRUE(spin_until([&] { return activations_.size() >= 2; }));
  // Signals arrive in order: the other shortcut's came between the two and was passed over.
  EXPECT_EQ(activations_, (std::vector<std::uint64_t>{1234567, 1234999}));
}

TEST_F(ShortcutPortalTest, WithoutABoundShortcutTheAttemptEndsQuietlyAndUnbound) {
  struct Case {
    const char* what;
    Stack stack;
    bool session_closed;  // a session the portal created is closed again
  };
  const Case cases[] = {
      {"cancelled by the user", {.mode = "refuse:1"}, true},
      {"refused", {.mode = "refuse:2"}, true},
      {"no backend behind the portal", {.backend = false}, false},
      {"no portal on the bus", {.portal = false}, false},
      {"a portal that never answers", {.mode = "silent"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start(c.stack);
    // One second keeps the case without any answer short; the other cases may settle sooner.
    auto portal = bind(1s);
    EXPECT_FALSE(portal->bound());
    EXPECT_EQ(portal->trigger(), std::nullopt);
    EXPECT_EQ(settled_calls_, 1);
    // False means only that sessions are not checked for that case, not that none was created.
    if (c.session_closed) {
      auto sessions = backend_calls("CreateSession");
      ASSERT_EQ(sessions.size(), 1u);
      EXPECT_TRUE(spin_until([&] { return !backend_calls("Session.Close").empty(); }));
      EXPECT_EQ(backend_calls("Session.Close").at(0)["session"], sessions[0]["session"]);
    }
    portal.reset();
    TearDown();
    settled_calls_ = 0;
  }
}

// KDE Plasma 5.27 binds what CreateSession names, and answers BindShortcuts by opening System
// Settings with nothing bound: a session that already holds "toggle" is not bound again.
TEST_F(ShortcutPortalTest, ASessionCreatedWithToggleBoundIsNotBoundAgain) {
  start({.mode = "plasma527"});
  auto portal = bind();
  EXPECT_TRUE(portal->bound());
  EXPECT_EQ(portal->trigger(), "F3");
  EXPECT_EQ(settled_calls_, 1);
  EXPECT_EQ(backend_calls("CreateSession").size(), 1u);
  EXPECT_TRUE(backend_calls("BindShortcuts").empty());
  EXPECT_TRUE(backend_calls("OpenSystemSettings").empty());
  press("toggle", 77);
  ASSERT_TRUE(spin_until([&] { return !activations_.empty(); }));
  EXPECT_EQ(activations_, std::vector<std::uint64_t>{77});
}

// A desktop may name what it binds after the session token (KDE: one component per app id and
// token): every run asks with the same one.
TEST_F(ShortcutPortalTest, EveryRunCreatesItsSessionWithTheTokenItIsGiven) {
  start({});
  for (int run = 0; run < 2; ++run) {
    auto portal = bind(10s, "velto_kept");
    ASSERT_TRUE(portal->bound());
  }
  auto sessions = backend_calls("CreateSession");
  ASSERT_EQ(sessions.size(), 2u);
  for (const auto& session : sessions)
    EXPECT_TRUE(session["session"].get<std::string>().ends_with("/velto_kept")) << session;
}

// The token ends the session's object path: one path element.
bool is_path_element(const std::string& token) {
  return g_variant_is_object_path(("/" + token).c_str());
}

TEST(KeptSessionToken, IsMadeOnceAndKeptInTheFolderReadableByTheUserOnly) {
  char pattern[] = "/tmp/velto-token-test.XXXXXX";
  ASSERT_NE(g_mkdtemp(pattern), nullptr);
  const fs::path folder = pattern;
  const fs::path file = folder / velto::kept_session_token_file;

  const std::string first = velto::kept_session_token(folder);
  EXPECT_TRUE(is_path_element(first) && first.size() <= 64) << first;
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(velto::kept_session_token(folder), first);

  // What is not a token (written by hand, cut short) is replaced, and the new one kept.
  const std::string junk_texts[] = {"", "two words", "slash/es", std::string(65, 'a'),
                                    "\xc3\xa9t\xc3\xa9"};
  for (const std::string& junk : junk_texts) {
    SCOPED_TRACE(junk);
    std::ofstream(file, std::ios::trunc) << junk;
    const std::string replaced = velto::kept_session_token(folder);
    EXPECT_NE(replaced, junk);
    EXPECT_TRUE(is_path_element(replaced)) << replaced;
    EXPECT_EQ(velto::kept_session_token(folder), replaced);
  }

  // No folder to keep it in: a token for this run all the same.
  EXPECT_FALSE(velto::kept_session_token(folder / "missing" / "deeper").empty());
  fs::remove_all(folder);
}

TEST_F(ShortcutPortalTest, TheSessionIsClosedWhenTheClientEnds) {
  start({});
  auto portal = bind();
  ASSERT_TRUE(portal->bound());
  // No close has been logged so far, so the one found below must follow from ending the client.
  EXPECT_TRUE(backend_calls("Session.Close").empty());
  portal.reset();
  // Our connection stays open: the close comes from the client, not from the portal noticing
  // that its peer went away.
  ASSERT_TRUE(spin_until([&] { return !backend_calls("Session.Close").empty(); }));
  EXPECT_EQ(backend_calls("Session.Close").at(0)["session"],
            backend_calls("CreateSession").at(0)["session"]);
}

}  // namespace
