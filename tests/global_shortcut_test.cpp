// The X11 global-shortcut service against the real Xvfb server, with key presses from xdotool
// (the XTEST extension, so the server treats them as the keyboard's own).
#include "shell/global_shortcut.h"

#include <gtest/gtest.h>
// After GoogleTest: Xlib defines macros (None, Bool) that its headers use as names.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <glib.h>

#include <cstdlib>
#include <thread>

#include "desktop_probe.h"
#include "shell/owned.h"

namespace {

using namespace std::chrono_literals;
using shell::KeyState;
using testing_support::run;

struct Event {
  shell::Shortcut shortcut;
  KeyState state;
  std::uint32_t time;
};

class GlobalShortcutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run inside scripts/with-desktop.sh";
    context_.reset(g_main_context_new());
    auto created = shell::GlobalShortcuts::create(
        [this](const shell::Shortcut& shortcut, KeyState state, std::uint32_t time) {
          events_.push_back({shortcut, state, time});
        },
        context_.get());
    ASSERT_TRUE(created) << created.error();
    service_ = std::move(*created);
  }
  void TearDown() override {
    service_.reset();
    context_.reset();
  }

  // Runs the service's context until `count` events arrived (or 5 s passed), then `settle`
  // longer so that events that should not come have their chance to.
  void pump(std::size_t count, std::chrono::milliseconds settle = 300ms) {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (events_.size() < count && std::chrono::steady_clock::now() < deadline) {
      while (g_main_context_iteration(context_.get(), FALSE)) {
      }
      std::this_thread::sleep_for(10ms);
    }
    auto settled = std::chrono::steady_clock::now() + settle;
    while (std::chrono::steady_clock::now() < settled) {
      while (g_main_context_iteration(context_.get(), FALSE)) {
      }
      std::this_thread::sleep_for(10ms);
    }
  }

  std::vector<KeyState> states() const {
    std::vector<KeyState> result;
    for (const Event& event : events_) result.push_back(event.state);
    return result;
  }

  const shell::Shortcut f3{"F3", 0};
  shell::Owned<GMainContext, &g_main_context_unref> context_;
  std::unique_ptr<shell::GlobalShortcuts> service_;
  std::vector<Event> events_;
};

TEST_F(GlobalShortcutTest, PressAndReleaseAreReportedOnceWithTheServerTime) {
  ASSERT_TRUE(service_->register_shortcut(f3));
  EXPECT_TRUE(service_->is_registered(f3));
  ASSERT_EQ(run("xdotool key F3"), 0);
  pump(2);
  ASSERT_EQ(states(), (std::vector<KeyState>{KeyState::pressed, KeyState::released}));
  EXPECT_EQ(events_[0].shortcut, f3);
  EXPECT_GT(events_[0].time, 0u);
  EXPECT_GE(events_[1].time, events_[0].time);
}

TEST_F(GlobalShortcutTest, HoldingTheKeyIsOnePressAndOneRelease) {
  ASSERT_TRUE(service_->register_shortcut(f3));
  // Xvfb starts repeating after 660 ms, 25 times a second.
  ASSERT_EQ(run("xdotool keydown F3 sleep 1.5 keyup F3"), 0);
  pump(2, 500ms);
  EXPECT_EQ(states(), (std::vector<KeyState>{KeyState::pressed, KeyState::released}));
}

TEST_F(GlobalShortcutTest, WorksWhateverTheLockKeysButNotWithOtherModifiers) {
  ASSERT_TRUE(service_->register_shortcut(f3));
  struct Case {
    const char* locks;  // xdotool keys that switch the locks on (and, pressed again, off)
    const char* press;
    bool fires;
  };
  const Case cases[] = {
      {"", "F3", true},
      {"Num_Lock", "F3", true},
      {"Caps_Lock", "F3", true},
      {"Num_Lock Caps_Lock", "F3", true},
      {"", "shift+F3", false},
      {"", "ctrl+F3", false},
      {"Num_Lock", "alt+F3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("locks [") + c.locks + "] key " + c.press);
    events_.clear();
    const std::string locks = std::string("xdotool key ") + c.locks;
    if (*c.locks) {
      ASSERT_EQ(run(locks), 0);
    }
    ASSERT_EQ(run(std::string("xdotool key ") + c.press), 0);
    if (*c.locks) {
      ASSERT_EQ(run(locks), 0);
    }
    pump(c.fires ? 2 : 0, c.fires ? 100ms : 400ms);
    EXPECT_EQ(events_.size(), c.fires ? 2u : 0u);
  }
}

int x_errors = 0;
int count_x_error(Display*, XErrorEvent*) {
  ++x_errors;
  return 0;
}

// Grabs F3 with exactly `modifiers` on a connection of its own; answers whether the server
// agreed. The connection holds the grab until it closes.
bool grab_f3(Display* display, unsigned modifiers) {
  XSync(display, False);
  x_errors = 0;
  XErrorHandler previous = XSetErrorHandler(count_x_error);
  XGrabKey(display, XKeysymToKeycode(display, XK_F3), modifiers, DefaultRootWindow(display), False,
           GrabModeAsync, GrabModeAsync);
  XSync(display, False);
  XSetErrorHandler(previous);
  return x_errors == 0;
}

TEST_F(GlobalShortcutTest, KeyHeldByAnotherClientFailsAndKeepsNothingGrabbed) {
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(grab_f3(other, 0));

  auto registered = service_->register_shortcut(f3);
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error(), "another program already holds F3");
  EXPECT_FALSE(service_->is_registered(f3));
  EXPECT_TRUE(service_->registered().empty());

  // The lock variants that did succeed were given back: a third client can take them.
  Display* third = XOpenDisplay(nullptr);
  ASSERT_NE(third, nullptr);
  EXPECT_TRUE(grab_f3(third, Mod2Mask));
  EXPECT_TRUE(grab_f3(third, LockMask));
  XCloseDisplay(third);
  XCloseDisplay(other);
}

TEST_F(GlobalShortcutTest, RegistrationFailuresSayWhy) {
  struct Case {
    shell::Shortcut shortcut;
    bool without_display;
    std::string error;
  };
  const Case cases[] = {
      {{"NoSuchKey", 0}, false, "unknown key name \"NoSuchKey\""},
      {{"F3", 0}, true, "no X display (DISPLAY is not set)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto fresh = shell::GlobalShortcuts::create([](auto&&...) {}, context_.get());
    ASSERT_TRUE(fresh);
    std::string display = std::getenv("DISPLAY");
    if (c.without_display) unsetenv("DISPLAY");
    auto registered = (*fresh)->register_shortcut(c.shortcut);
    setenv("DISPLAY", display.c_str(), 1);
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error(), c.error);
    EXPECT_FALSE((*fresh)->is_registered(c.shortcut));
  }
}

TEST_F(GlobalShortcutTest, RegisteringTwiceKeepsOneShortcutAndReleasingTheServiceFreesTheKey) {
  ASSERT_TRUE(service_->register_shortcut(f3));
  ASSERT_TRUE(service_->register_shortcut(f3));
  EXPECT_EQ(service_->registered(), std::vector<shell::Shortcut>{f3});
  ASSERT_EQ(run("xdotool key F3"), 0);
  pump(2);
  EXPECT_EQ(events_.size(), 2u);  // one press and one release, not two of each

  service_.reset();
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(grab_f3(other, 0));
  XCloseDisplay(other);
}

}  // namespace
