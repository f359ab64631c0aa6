// One running copy per session bus, on the private bus of scripts/with-desktop.sh: the D-Bus
// contract seen from outside (gdbus), second copies of toggle_test_app, and second copies made
// in this process with the same claim the program makes at start-up.
#include "shell/single_instance.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "desktop_probe.h"
#include "shell/main_thread.h"

namespace {

using namespace std::chrono_literals;
using shell::SingleInstanceClaim;
using testing_support::TestApp;
using testing_support::wait_until;
using testing_support::XProbe;

// A view of the vector's own storage, with no terminating null. The vector must outlive the use of
// the view, which is why the tests keep theirs in a named variable.
std::span<const char* const> as_argv(const std::vector<const char*>& argv) { return argv; }

TEST(SingleInstanceNames, BusNameAndObjectPathFollowTheIdentifier) {
  struct Case {
    std::string identifier, bus_name, object_path;
  };
  // A bus name may contain hyphens but an object path may not, so in the path dots become slashes
  // and hyphens become underscores: a-b.c-d-e gives /a_b/c_d_e. The GLib checks in the loop
  // confirm that both results are valid on D-Bus.
  const Case cases[] = {
      {"gg.velto.desktop", "gg.velto.desktop.SingleInstance", "/gg/velto/desktop/SingleInstance"},
      {"gg.velto.desktop-dev", "gg.velto.desktop-dev.SingleInstance",
       "/gg/velto/desktop_dev/SingleInstance"},
      {"a-b.c-d-e", "a-b.c-d-e.SingleInstance", "/a_b/c_d_e/SingleInstance"},
  };
  for (const Case& c : cases) {
    std::string bus_name = shell::single_instance_bus_name(c.identifier);
    EXPECT_EQ(bus_name, c.bus_name);
    EXPECT_EQ(shell::single_instance_object_path(bus_name), c.object_path);
    EXPECT_TRUE(g_dbus_is_name(bus_name.c_str()));
    EXPECT_TRUE(g_variant_is_object_path(c.object_path.c_str()));
  }
}

TEST(SingleInstanceNames, TextsBecomeValidUtf8WithReplacementCharacters) {
  struct Case {
    std::string in, out;
  };
  // D-Bus strings must be valid UTF-8, while program arguments can hold any bytes. In these cases
  // each invalid byte becomes one U+FFFD: \xff\xfe gives two, and the lone \xe9 after caf gives
  // one.
  const Case cases[] = {
      {"--toggle", "--toggle"},
      {"café", "café"},
      {"caf\xe9", "caf\uFFFD"},
      {"\xff\xfe", "\uFFFD\uFFFD"},
      {"a\xc3", "a\uFFFD"},  // cut in the middle of a character
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(shell::to_valid_utf8(c.in), c.out);
}

// A first copy in this process, recording what later copies send.
struct Recorded {
  // Guards the two lists, which the callback fills on another thread than the one that reads them.
  std::mutex lock;
  std::vector<std::vector<std::string>> argvs;
  std::vector<std::string> cwds;
  // Starts as true and is only ever cleared, so it says something only once a callback has run;
  // check finished as well.
  std::atomic<bool> on_other_thread{true};
  // Set as the callback's last step, after the delay and the recording, so a reader who sees it
  // knows that the launch was handled completely.
  std::atomic<bool> finished{false};
};

// Claims the identifier and hands back the service that holds it; the name is held for as long as
// the caller keeps that service. The callback keeps a reference to record, so record must be
// declared before the service and thereby outlive it. The work delay stretches the callback to
// show whether later copies wait for it.
std::unique_ptr<shell::SingleInstance> first_copy(const std::string& identifier, Recorded& record,
                                                  std::chrono::milliseconds work = 0ms) {
  const std::thread::id main_thread = std::this_thread::get_id();
  std::vector<const char*> argv{"/usr/bin/velto-desktop"};
  auto claim = shell::claim_single_instance(
      identifier, as_argv(argv),
      [&record, main_thread, work](const std::vector<std::string>& args, const std::string& cwd) {
        if (std::this_thread::get_id() == main_thread) record.on_other_thread = false;
        std::this_thread::sleep_for(work);
        std::lock_guard guard(record.lock);
        record.argvs.push_back(args);
        record.cwds.push_back(cwd);
        record.finished = true;
      });
  // An ASSERT cannot be used in a function that returns a value, so the failure is noted here and
  // null is returned for the caller to assert on.
  EXPECT_TRUE(claim);
  if (!claim) return nullptr;
  EXPECT_EQ(claim->role, SingleInstanceClaim::Role::first_copy);
  return std::move(claim->service);
}

TEST(SingleInstance, IntrospectionDescribesTheOneMethodAndItsArguments) {
  std::string identifier = testing_support::unique_identifier("introspect");
  Recorded record;
  auto service = first_copy(identifier, record);
  ASSERT_NE(service, nullptr);
  // The question comes from another process, and this thread turns no event loop meanwhile, so the
  // service has to answer from a thread of its own.
  std::string xml =
      testing_support::capture("gdbus introspect --session --xml --dest " + service->bus_name() +
                               " --object-path " + service->object_path());
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(xml.c_str(), &error);
  ASSERT_NE(node, nullptr) << xml;
  GDBusInterfaceInfo* interface =
      g_dbus_node_info_lookup_interface(node, "org.SingleInstance.DBus");
  ASSERT_NE(interface, nullptr) << xml;
  // GLib ends these arrays with null. Each entry is asserted before the next one is read, so a
  // shorter list fails the test instead of being read past its end.
  ASSERT_NE(interface->methods, nullptr);
  ASSERT_EQ(interface->methods[1], nullptr) << "exactly one method";
  GDBusMethodInfo* method = interface->methods[0];
  EXPECT_STREQ(method->name, "ExecuteCallback");
  ASSERT_NE(method->in_args, nullptr);
  ASSERT_NE(method->in_args[0], nullptr);
  ASSERT_NE(method->in_args[1], nullptr);
  EXPECT_EQ(method->in_args[2], nullptr);
  EXPECT_STREQ(method->in_args[0]->name, "argv");
  EXPECT_STREQ(method->in_args[0]->signature, "as");
  EXPECT_STREQ(method->in_args[1]->name, "cwd");
  EXPECT_STREQ(method->in_args[1]->signature, "s");
  EXPECT_TRUE(method->out_args == nullptr || method->out_args[0] == nullptr);
}

TEST(SingleInstance, ASecondCopyForwardsItsArgumentsAndWaitsForTheCallbackToFinish) {
  std::string identifier = testing_support::unique_identifier("forward");
  Recorded record;
  // With 200 ms of work, a reply sent when the callback starts would reach the second copy while
  // finished is still false.
  auto service = first_copy(identifier, record, 200ms);
  ASSERT_NE(service, nullptr);

  std::vector<const char*> argv{"/opt/velto/velto-desktop", "--toggle", "caf\xe9"};
  // This blocks the test's thread until the first copy replies. It can only end because the
  // callback runs elsewhere; its own callback must stay unused, since this copy does not become
  // the first.
  auto second = shell::claim_single_instance(identifier, as_argv(argv),
                                             [](auto&&...) { ADD_FAILURE() << "not the first"; });
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->role, SingleInstanceClaim::Role::forwarded);
  EXPECT_EQ(second->service, nullptr);
  EXPECT_TRUE(record.finished) << "the reply came before the callback had finished";
  EXPECT_TRUE(record.on_other_thread) << "the callback must not run on the caller's thread";
  std::lock_guard guard(record.lock);
  ASSERT_EQ(record.argvs.size(), 1u);
  EXPECT_EQ(record.argvs[0],
            (std::vector<std::string>{"/opt/velto/velto-desktop", "--toggle", "caf\uFFFD"}));
  EXPECT_EQ(record.cwds[0], std::filesystem::current_path().string());
}

// The program's callback carries window work to the event-loop thread and waits for it. If that
// thread ends the service meanwhile (the window was closed), ending it must still let the
// callback finish and the later copy get its answer.
TEST(SingleInstance, EndingWhileALaunchWaitsForTheEventLoopThreadFinishesTheLaunch) {
  // The work handed over in the callback has to run on this thread, the same one that ends the
  // service below.
  shell::set_main_thread();
  std::string identifier = testing_support::unique_identifier("ending");
  std::promise<void> entered;
  std::atomic<bool> acted{false};
  std::vector<const char*> argv{"/usr/bin/velto-desktop"};
  auto claim = shell::claim_single_instance(identifier, as_argv(argv), [&](auto&&...) {
    // Signalled just before the work is handed over, so the reset below may come shortly before or
    // after the work is queued. The launch has to finish in either order.
    entered.set_value();
    shell::run_on_main_thread([&] { acted = true; });
  });
  ASSERT_TRUE(claim && claim->role == SingleInstanceClaim::Role::first_copy);
  auto service = std::move(claim->service);

  // Written by the later thread and read only after join(), so it needs no lock.
  std::expected<SingleInstanceClaim, std::string> second;
  std::thread later([&] {
    std::vector<const char*> later_argv{"/usr/bin/velto-desktop", "--toggle"};
    second = shell::claim_single_instance(identifier, as_argv(later_argv), [](auto&&...) {});
  });
  entered.get_future().wait();  // the callback now waits for this thread
  // Nothing else in this test turns the event loop, so ending the service must itself let the
  // queued work run. Otherwise this thread would wait for the callback while the callback waits
  // for this thread.
  service.reset();
  later.join();
  EXPECT_TRUE(acted);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->role, SingleInstanceClaim::Role::forwarded);
}

TEST(SingleInstance, ARunningCopyKeepsTheNameAndItIsFreeAgainOnceItEnds) {
  std::string identifier = testing_support::unique_identifier("keep");
  Recorded record;
  auto service = first_copy(identifier, record);
  ASSERT_NE(service, nullptr);
  std::vector<const char*> argv{"velto-desktop"};
  // The second round shows that answering one later copy does not make the first give up the name.
  for (int i = 0; i < 2; ++i) {
    auto later = shell::claim_single_instance(identifier, as_argv(argv), [](auto&&...) {});
    ASSERT_TRUE(later);
    EXPECT_EQ(later->role, SingleInstanceClaim::Role::forwarded);
  }
  service.reset();
  Recorded next_record;
  // The helper gives a service only for a successful claim and also expects the role of first
  // copy, so this shows that the name was released by the reset.
  EXPECT_NE(first_copy(identifier, next_record), nullptr);
}

TEST(SingleInstance, ANameOwnerThatDoesNotServeTheMethodIsAForwardingFailure) {
  std::string identifier = testing_support::unique_identifier("mute");
  std::string bus_name = shell::single_instance_bus_name(identifier);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) owner = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  ASSERT_NE(owner, nullptr) << error->message;
  // Takes the name directly, without exporting any object under it. A later copy then finds the
  // name owned, but its forwarding call has nobody to handle it, and the claim must give an error
  // instead of a role.
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      owner, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", bus_name.c_str(), 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
      -1, nullptr, &error);
  ASSERT_NE(reply, nullptr);

  std::vector<const char*> argv{"velto-desktop"};
  auto later = shell::claim_single_instance(identifier, as_argv(argv), [](auto&&...) {});
  ASSERT_FALSE(later);
  EXPECT_TRUE(later.error().starts_with("failed to forward arguments to the running instance: "))
      << later.error();
  EXPECT_GT(later.error().size(), std::string_view("failed to forward ... : ").size());
}

TEST(SingleInstance, WithoutASessionBusEveryCopyRunsUnprotected) {
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied because setenv below may make the pointer from getenv invalid.
  std::string address = saved ? saved : "";
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velto-test-bus", 1);
  std::string identifier = testing_support::unique_identifier("nobus");
  std::vector<const char*> argv{"velto-desktop"};
  auto first = shell::claim_single_instance(identifier, as_argv(argv), [](auto&&...) {});
  auto second = shell::claim_single_instance(identifier, as_argv(argv), [](auto&&...) {});
  // Put back before the first assertion, because a failing ASSERT leaves the test at once and
  // later tests in this process would then look for a bus that does not exist.
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_EQ(first->role, SingleInstanceClaim::Role::unprotected);
  EXPECT_EQ(second->role, SingleInstanceClaim::Role::unprotected);
}

// Second launches of the test program against the program's own window.
class SecondLaunchTest : public ::testing::Test {
 protected:
  // A fresh identifier for each test keeps its launches away from copies started by other tests.
  // Waiting until the window is presented matters because what a toggle does depends on whether
  // the window is shown and focused.
  void SetUp() override {
    identifier_ = testing_support::unique_identifier("launch");
    first_ = std::make_unique<TestApp>(std::vector<std::string>{"--identifier=" + identifier_});
    xid_ = first_->wait_ready();
    ASSERT_NE(xid_, 0u) << first_->standard_error();
    ASSERT_TRUE(wait_until([&] { return presented(); }));
  }
  // Runs a second copy to its end; answers its exit status.
  int launch(const std::vector<std::string>& extra) {
    // The same identifier as the first copy is what makes this one forward its arguments instead
    // of opening a window.
    std::vector<std::string> arguments{"--identifier=" + identifier_};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    TestApp second(arguments);
    std::optional<int> status = second.wait_exit();
    EXPECT_TRUE(status.has_value()) << "the second copy did not end";
    EXPECT_EQ(second.count_lines("ready"), 0u) << "the second copy made a window";
    EXPECT_EQ(second.count_lines("forwarded"), 1u);
    EXPECT_EQ(second.standard_error(), "");
    // A copy that did not end gives -1, so the caller's comparison with 0 fails too.
    return status.value_or(-1);
  }
  // All three are needed: a window can be viewable without having the focus, and tests use this
  // both as a starting state and as a result.
  bool presented() {
    return probe_.viewable(xid_) && probe_.active(xid_) && !probe_.minimized(xid_);
  }

  std::string identifier_;
  std::unique_ptr<TestApp> first_;
  unsigned long xid_ = 0;
  XProbe probe_;
};

TEST_F(SecondLaunchTest, APlainLaunchBringsTheMinimisedWindowForwardAndEndsWithStatus0) {
  ASSERT_EQ(testing_support::run("xdotool windowminimize " + std::to_string(xid_)), 0);
  // Without this wait the final check could pass on the state from before the window was
  // minimised.
  ASSERT_TRUE(wait_until([&] { return probe_.minimized(xid_); }));
  EXPECT_EQ(launch({}), 0);
  EXPECT_TRUE(first_->wait_for_line("launch " TOGGLE_TEST_APP "|--identifier="));
  EXPECT_TRUE(wait_until([&] { return presented(); }));
  EXPECT_EQ(probe_.size(xid_), (std::pair{960, 620}));
}

TEST_F(SecondLaunchTest, ToggleHidesTheFocusedWindowAndALaterOneShowsIt) {
  EXPECT_EQ(launch({"--toggle"}), 0);
  EXPECT_TRUE(wait_until([&] { return !probe_.viewable(xid_); }));
  // Two toggles within 250 ms count as one, as a test below shows, so the second launch has to
  // come clearly later or it would change nothing.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(launch({"--toggle"}), 0);
  EXPECT_TRUE(wait_until([&] { return presented(); }));
}

TEST_F(SecondLaunchTest, ArgumentsThatOnlyResembleToggleAreAPlainLaunch) {
  for (const char* argument : {"--Toggle", "--toggle=1"}) {
    SCOPED_TRACE(argument);
    // The search below starts after the lines already there; otherwise the second argument would
    // be satisfied by the launch line of the first.
    std::size_t before = first_->lines().size();
    EXPECT_EQ(launch({argument}), 0);
    EXPECT_TRUE(first_->wait_for_line("launch ", before));
    // That nothing happens cannot be waited for, so this leaves a wrongly triggered hide time to
    // show.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(presented()) << "a toggle would have hidden the focused window";
    EXPECT_EQ(first_->count_lines("hidden"), 0u);
  }
}

TEST_F(SecondLaunchTest, TwoToggleLaunchesWithin250MsChangeTheWindowOnce) {
  // Two second copies made here back to back: each waits for its reply, and the pair takes far
  // less than 250 ms.
  std::vector<const char*> argv{"velto-desktop", "--toggle"};
  for (int i = 0; i < 2; ++i) {
    auto claim = shell::claim_single_instance(identifier_, as_argv(argv), [](auto&&...) {});
    ASSERT_TRUE(claim) << claim.error();
    EXPECT_EQ(claim->role, SingleInstanceClaim::Role::forwarded);
  }
  EXPECT_TRUE(first_->wait_for_line("launch velto-desktop|--toggle", 0));
  // The line found above may belong to the first launch alone. The pause lets the second be logged
  // too and lets a wrong second change take effect: the window would then be shown again and
  // viewable.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(first_->count_lines("launch "), 2u);
  EXPECT_EQ(first_->count_lines("hidden"), 1u);
  EXPECT_FALSE(probe_.viewable(xid_));
}

TEST(SecondLaunchWithoutBus, TwoCopiesRunSideBySide) {
  std::string identifier = testing_support::unique_identifier("sidebyside");
  // Given to the children only, so this process keeps its own session bus address.
  const std::vector<std::string> no_bus{"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"};
  TestApp first({"--identifier=" + identifier}, no_bus);
  ASSERT_NE(first.wait_ready(), 0u) << first.standard_error();
  TestApp second({"--identifier=" + identifier}, no_bus);
  ASSERT_NE(second.wait_ready(), 0u) << second.standard_error();
  EXPECT_EQ(first.count_lines("unprotected"), 1u);
  EXPECT_EQ(second.count_lines("unprotected"), 1u);
  // No status after 300 ms means that the copy is still running; one that had forwarded its
  // arguments would have ended.
  EXPECT_FALSE(second.wait_exit(300ms).has_value()) << "the second copy must keep running";
  EXPECT_EQ(first.standard_error(), "") << "no bus is not worth a message";
  // Only one of them can hold F3.
  EXPECT_EQ(second.standard_error(),
            "velto: F3 is not available everywhere: another program already holds F3\n");
}

}  // namespace
