// The window toggle on the program's own window under Xvfb and metacity (so minimise and focus
// are real), driven by real F3 presses from xdotool. toggle_test_app is the program's start-up
// (run_host) with a test identifier and title; this test watches its window from another X
// client.
#include <gtest/gtest.h>
// After GoogleTest: Xlib defines macros (None, Bool) that its headers use as names.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <thread>

#include "desktop_probe.h"

namespace {

using namespace std::chrono_literals;
using testing_support::run;
using testing_support::TestApp;
using testing_support::wait_until;
using testing_support::XProbe;

class ToggleDesktopTest : public ::testing::Test {
 protected:
  // Starts the program and waits until its window is shown with the focus.
  std::unique_ptr<TestApp> start(const std::vector<std::string>& environment = {}) {
    std::string identifier = testing_support::unique_identifier("toggle");
    auto app = std::make_unique<TestApp>(
        std::vector<std::string>{"--identifier=" + identifier, "--title=" + identifier},
        environment);
    xid_ = app->wait_ready();
    EXPECT_NE(xid_, 0u) << "no window; standard error: " << app->standard_error();
    EXPECT_TRUE(wait_until([&] { return probe_.viewable(xid_) && probe_.active(xid_); }))
        << "the window was not presented with the focus";
    return app;
  }
  bool presented() {
    return probe_.viewable(xid_) && probe_.active(xid_) && !probe_.minimized(xid_);
  }
  bool hidden() { return !probe_.viewable(xid_); }
  // Long enough for any toggle that should not happen to show, and past the debounce.
  static void settle() { std::this_thread::sleep_for(400ms); }

  XProbe probe_;
  unsigned long xid_ = 0;
};

TEST_F(ToggleDesktopTest, StartsPresentedAt960x620WithF3AndAQuietStandardError) {
  auto app = start();
  EXPECT_TRUE(app->f3_registered());
  EXPECT_TRUE(wait_until([&] { return probe_.size(xid_) == std::pair{960, 620}; }));
  EXPECT_EQ(app->standard_error(), "");
}

TEST_F(ToggleDesktopTest, F3HidesTheFocusedWindowAndShowsItAgain) {
  auto app = start();
  ASSERT_EQ(run("xdotool key F3"), 0);
  EXPECT_TRUE(wait_until([&] { return hidden(); }));
  settle();
  EXPECT_TRUE(hidden()) << "the key's release must not toggle";
  ASSERT_EQ(run("xdotool key F3"), 0);
  EXPECT_TRUE(wait_until([&] { return presented(); }));
}

TEST_F(ToggleDesktopTest, F3RestoresAndPresentsAMinimisedWindow) {
  auto app = start();
  ASSERT_EQ(run("xdotool windowminimize " + std::to_string(xid_)), 0);
  ASSERT_TRUE(wait_until([&] { return probe_.minimized(xid_); }));
  ASSERT_EQ(run("xdotool key F3"), 0);
  EXPECT_TRUE(wait_until([&] { return presented(); }));
  EXPECT_EQ(app->count_lines("hidden"), 0u);
}

TEST_F(ToggleDesktopTest, F3BringsAWindowBehindAnotherToTheFrontInsteadOfHidingIt) {
  auto app = start();
  unsigned long other = probe_.create_window("another program");
  ASSERT_EQ(run("xdotool windowactivate --sync " + std::to_string(other)), 0);
  ASSERT_TRUE(wait_until([&] { return probe_.active(other); }));
  ASSERT_EQ(run("xdotool key F3"), 0);
  EXPECT_TRUE(wait_until([&] { return presented(); }));
  EXPECT_EQ(app->count_lines("hidden"), 0u);
}

TEST_F(ToggleDesktopTest, InAWaylandSessionAWindowBehindAnotherIsHiddenAndShownAgain) {
  // GTK still talks X11 here (GDK_BACKEND=x11); only the session test sees Wayland.
  auto app = start({"XDG_SESSION_TYPE=wayland"});
  EXPECT_FALSE(app->f3_registered());
  unsigned long other = probe_.create_window("another program");
  ASSERT_EQ(run("xdotool windowactivate --sync " + std::to_string(other)), 0);
  ASSERT_TRUE(wait_until([&] { return probe_.active(other); }));
  std::size_t before = app->lines().size();
  app->send("toggle");  // the page's window_toggle
  ASSERT_TRUE(app->wait_for_line("hidden", before));
  EXPECT_TRUE(app->wait_for_line("shown", before));
  EXPECT_TRUE(wait_until([&] { return presented(); }));
  EXPECT_EQ(app->standard_error(), "") << "no shortcut service, so nothing to report";
}

TEST_F(ToggleDesktopTest, PressesCloserThan250MsAreDropped) {
  auto app = start();
  ASSERT_EQ(run("xdotool key F3 sleep 0.1 key F3"), 0);
  EXPECT_TRUE(wait_until([&] { return hidden(); }));
  settle();
  EXPECT_TRUE(hidden());
  EXPECT_EQ(app->count_lines("key F3 pressed"), 2u);
  EXPECT_EQ(app->count_lines("hidden"), 1u);

  // Presses 180 ms apart (200 ms in the exact-time table of window_toggle_test; 180 leaves room
  // on both sides of 250 for a busy machine): every second one toggles.
  std::size_t shown = app->count_lines("shown");
  ASSERT_EQ(run("xdotool key F3 sleep 0.18 key F3 sleep 0.18 key F3 sleep 0.18 key F3"), 0);
  settle();
  EXPECT_EQ(app->count_lines("key F3 pressed"), 6u);
  EXPECT_EQ(app->count_lines("shown"), shown + 1);
  EXPECT_EQ(app->count_lines("hidden"), 2u);
  EXPECT_TRUE(hidden());
}

TEST_F(ToggleDesktopTest, HoldingF3TogglesOnce) {
  auto app = start();
  ASSERT_EQ(run("xdotool keydown F3 sleep 1.5 keyup F3"), 0);
  settle();
  EXPECT_EQ(app->count_lines("key F3 pressed"), 1u);
  EXPECT_EQ(app->count_lines("key F3 released"), 1u);
  EXPECT_EQ(app->count_lines("hidden"), 1u);
  EXPECT_TRUE(hidden());
}

TEST_F(ToggleDesktopTest, F3WorksWithNumLockOn) {
  auto app = start();
  ASSERT_EQ(run("xdotool key Num_Lock"), 0);
  int pressed = run("xdotool key F3");
  EXPECT_TRUE(wait_until([&] { return hidden(); }));
  ASSERT_EQ(run("xdotool key Num_Lock"), 0);
  EXPECT_EQ(pressed, 0);
}

TEST_F(ToggleDesktopTest, AWindowResizedByTheWindowManagerReturnsTo960x620WhenShown) {
  auto app = start();
  app->send("relax");  // something lifted the size limits, then the window manager resized it
  std::this_thread::sleep_for(100ms);
  // Larger: the window's content asks for 960x620 at least, as the web view does.
  ASSERT_EQ(run("xdotool windowsize --sync " + std::to_string(xid_) + " 1100 700"), 0);
  ASSERT_TRUE(wait_until([&] { return probe_.size(xid_) == std::pair{1100, 700}; }));
  ASSERT_EQ(run("xdotool key F3"), 0);
  ASSERT_TRUE(wait_until([&] { return hidden(); }));
  settle();
  ASSERT_EQ(run("xdotool key F3"), 0);
  EXPECT_TRUE(wait_until([&] { return presented(); }));
  EXPECT_TRUE(wait_until([&] {
    return probe_.size(xid_) == std::pair{960, 620};
  })) << probe_.size(xid_).first
      << "x" << probe_.size(xid_).second;
}

int ignore_x_error(Display*, XErrorEvent*) { return 0; }

TEST_F(ToggleDesktopTest, F3HeldByAnotherProgramIsReportedOnceAndTheWindowStillShows) {
  Display* other = probe_.display();
  XGrabKey(other, XKeysymToKeycode(other, XK_F3), 0, DefaultRootWindow(other), False, GrabModeAsync,
           GrabModeAsync);
  XErrorHandler previous = XSetErrorHandler(ignore_x_error);
  XSync(other, False);
  XSetErrorHandler(previous);

  auto app = start();
  EXPECT_FALSE(app->f3_registered());
  EXPECT_EQ(app->standard_error(),
            "velto: F3 is not available everywhere: another program already holds F3\n");
  XUngrabKey(other, XKeysymToKeycode(other, XK_F3), 0, DefaultRootWindow(other));
  XSync(other, False);
}

}  // namespace
