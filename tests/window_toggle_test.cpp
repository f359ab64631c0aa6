// The toggle's rules that a real window cannot show on its own: the debounce on exact times, the
// decision with failing queries, the order of the presentation steps, the session test and the
// second-launch arguments. The desktop tests (window_toggle_desktop_test) drive a real window.
#include "window_toggle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <thread>

#include "support/environment.h"

namespace {

using namespace std::chrono_literals;
using Answer = std::expected<bool, std::string>;
// An answer that holds an error instead of a bool, so a case can tell "the query failed" apart
// from a plain false.
const Answer failed = std::unexpected(std::string("query failed"));

// A window whose query answers are set by the test and whose operations are written down (and
// fail when told to). The real GtkWindow cannot fail its queries; this one can.
class ScriptedWindow final : public shell::Window, public shell::WindowRegistry {
 public:
  // The default state is visible, not minimised and not focused, the one state in which X11 and
  // Wayland sessions lead to different actions.
  Answer visible = true, minimized = false, focused = false;
  // Applies to every operation at once but not to the queries, whose failures are set one by one
  // through the answers above.
  bool operations_fail = false;
  bool present = true;  // whether the registry finds this window
  shell::WindowSize size_in_configuration{960, 620};
  // Queries are logged with a leading "? " and operations without it, in one list, so a single
  // comparison checks both what was asked and done and in which order.
  std::vector<std::string> calls;

  std::string_view label() const override { return "main"; }
  shell::WindowSize configured_size() const override { return size_in_configuration; }
  Answer is_visible() override { return query("visible", visible); }
  Answer is_minimized() override { return query("minimized", minimized); }
  Answer is_focused() override { return query("focused", focused); }
  std::expected<void, std::string> unminimize() override { return operation("unminimize"); }
  std::expected<void, std::string> show() override { return operation("show"); }
  std::expected<void, std::string> hide() override { return operation("hide"); }
  std::expected<void, std::string> focus(std::uint32_t time) override {
    return operation("focus " + std::to_string(time));
  }
  std::expected<void, std::string> set_min_size(int w, int h) override {
    return operation("min " + size(w, h));
  }
  std::expected<void, std::string> set_max_size(int w, int h) override {
    return operation("max " + size(w, h));
  }
  std::expected<void, std::string> set_size(int w, int h) override {
    return operation("size " + size(w, h));
  }
  // The window is its own registry, so one object serves the functions that take a window and
  // those that look it up by label. Any label other than "main" finds nothing.
  shell::Window* find_window(std::string_view label) override {
    return present && label == "main" ? this : nullptr;
  }

 private:
  static std::string size(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }
  // The question is logged before the answer is returned, so a failing query shows in the list as
  // well.
  Answer query(const std::string& name, const Answer& answer) {
    calls.push_back("? " + name);
    return answer;
  }
  // The call is logged before it is refused. A caller that goes on after an error therefore leaves
  // the same list as one whose steps all succeed, and a caller that stops leaves a shorter one.
  std::expected<void, std::string> operation(const std::string& name) {
    calls.push_back(name);
    if (operations_fail) return std::unexpected(std::string("refused"));
    return {};
  }
};

// The calls expected from present_main_window for a window with the default 960x620 configuration.
// A test that changes size_in_configuration has to spell out its own list.
const std::vector<std::string> presentation(std::uint32_t time) {
  return {"min 960x620", "max 960x620", "size 960x620", "show", "focus " + std::to_string(time)};
}
// Takes the first list by value, so a list shared between cases, such as asked, stays unchanged
// when it is extended.
std::vector<std::string> then(std::vector<std::string> first,
                              const std::vector<std::string>& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

// Keeps the environment variables of the session test as they were.
class SessionEnvironment : public ::testing::Test {
 protected:
  // GoogleTest constructs the fixture before it calls SetUp, so saved_ already exists when the
  // variables are cleared here.
  void SetUp() override {
    for (const char* name : {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "HYPRLAND_INSTANCE_SIGNATURE"})
      unsetenv(name);
  }
  static void set(const char* name, const std::optional<std::string>& value) {
    test_support::set_env(name, value);
  }
  test_support::SavedEnvironment saved_{"WAYLAND_DISPLAY", "XDG_SESSION_TYPE",
                                        "HYPRLAND_INSTANCE_SIGNATURE"};
};

TEST_F(SessionEnvironment, WaylandSessionIsDetectedFromTheEnvironmentAtEachCall) {
  struct Case {
    std::optional<std::string> wayland_display, session_type;
    bool wayland;
  };
  // Either variable is enough: WAYLAND_DISPLAY counts by being present, XDG_SESSION_TYPE only when
  // it is exactly "wayland". So an empty display with type "x11" is still Wayland, while
  // "Wayland", a leading space or a trailing extra byte is not.
  const Case cases[] = {
      {std::nullopt, std::nullopt, false},
      {"wayland-0", std::nullopt, true},
      {"", std::nullopt, true},  // present, even empty
      {"", "x11", true},
      {std::nullopt, "wayland", true},
      {std::nullopt, "Wayland", false},
      {std::nullopt, "x11", false},
      {std::nullopt, "", false},
      {std::nullopt, " wayland", false},
      {std::nullopt, "wayland\xff", false},
  };
  // All rows run in one process and the expected answer changes between them, so a result
  // remembered from the first call would fail at the second row.
  for (const Case& c : cases) {
    SCOPED_TRACE("WAYLAND_DISPLAY=" + c.wayland_display.value_or("(unset)") +
                 " XDG_SESSION_TYPE=" + c.session_type.value_or("(unset)"));
    set("WAYLAND_DISPLAY", c.wayland_display);
    set("XDG_SESSION_TYPE", c.session_type);
    EXPECT_EQ(velto::is_wayland_session(), c.wayland);
  }
}

TEST(ToggleDebounce, DropsRequestsWithin250MsOfTheLastAcceptedOne) {
  struct Case {
    const char* name;
    std::vector<int> at_ms;
    std::vector<bool> accepted;
  };
  // The distance is measured from the last accepted request. With 0, 100, 200, 249, 250, the
  // middle three are dropped against 0, and 250 is accepted because 250 - 0 reaches the limit; had
  // 249 moved the time, 250 would be only 1 ms later and dropped.
  const Case cases[] = {
      {"second within 100 ms dropped, third at 300 ms accepted", {0, 100, 300}, {1, 0, 1}},
      {"every 200 ms: every second request", {0, 200, 400, 600, 800}, {1, 0, 1, 0, 1}},
      {"dropped requests do not move the time", {0, 100, 200, 249, 250}, {1, 0, 0, 0, 1}},
      {"exactly 250 ms is enough", {0, 250, 500}, {1, 1, 1}},
      {"the first request is always accepted", {5000}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    velto::ToggleDebounce debounce;
    // The times are computed from one starting point and handed in, without sleeping, so a slow
    // machine cannot shift the 249 and 250 ms cases.
    const auto start = std::chrono::steady_clock::now();
    std::vector<bool> accepted;
    for (int ms : c.at_ms)
      accepted.push_back(debounce.accept(start + std::chrono::milliseconds(ms)));
    EXPECT_EQ(accepted, c.accepted);
  }
}

TEST(DecideToggle, AsksOnlyAsFarAsNeededAndCountsFailedQueriesAsFalse) {
  using velto::ToggleAction;
  struct Case {
    Answer visible, minimized, focused;
    bool wayland;
    ToggleAction action;
    std::vector<std::string> asked;
  };
  const std::vector<std::string> all = {"? visible", "? minimized", "? focused"};
  // The first deciding answer wins: not visible shows, minimised shows, focused hides. Only a
  // visible, unfocused window depends on the session: show on X11, hide_then_show on Wayland.
  const Case cases[] = {
      {false, true, true, false, ToggleAction::show, {"? visible"}},
      {failed, false, true, false, ToggleAction::show, {"? visible"}},
      {true, true, true, false, ToggleAction::show, {"? visible", "? minimized"}},
      {true, false, true, false, ToggleAction::hide, all},
      {true, failed, true, false, ToggleAction::hide, all},
      {true, false, false, false, ToggleAction::show, all},
      {true, false, failed, false, ToggleAction::show, all},
      {true, false, false, true, ToggleAction::hide_then_show, all},
      {true, failed, failed, true, ToggleAction::hide_then_show, all},
      {true, false, true, true, ToggleAction::hide, all},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("row " + std::to_string(row++));
    ScriptedWindow window;
    window.visible = c.visible;
    window.minimized = c.minimized;
    window.focused = c.focused;
    EXPECT_EQ(velto::decide_toggle(window, c.wayland), c.action);
    // Comparing the whole list also proves that deciding performs no operation and stops asking
    // once the answer is known.
    EXPECT_EQ(window.calls, c.asked);
  }
}

TEST(PresentMainWindow, ImposesTheSizeThenShowsAndFocusesEvenWhenStepsFail) {
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "every operation fails" : "every operation succeeds");
    ScriptedWindow window;
    window.operations_fail = fail;
    velto::present_main_window(window, 1234);
    // The same list is expected in both rounds: a refused step must not keep the later ones from
    // running, and the time must reach focus unchanged.
    EXPECT_EQ(window.calls, presentation(1234));

    window.calls.clear();
    velto::show_main_window(window, 99);
    EXPECT_EQ(window.calls, then({"unminimize"}, presentation(99)));
  }
}

// The size comes from the window's configuration, not from a constant of its own.
TEST(PresentMainWindow, ImposesTheConfiguredSize) {
  ScriptedWindow window;
  window.size_in_configuration = {1024, 700};
  velto::present_main_window(window, 5);
  EXPECT_EQ(window.calls, (std::vector<std::string>{"min 1024x700", "max 1024x700", "size 1024x700",
                                                    "show", "focus 5"}));
}

// toggle_main_window and on_second_launch share the process-wide debounce: each case that
// expects a toggle waits it out first.
void wait_out_debounce() { std::this_thread::sleep_for(velto::toggle_debounce + 30ms); }

TEST_F(SessionEnvironment, ToggleRunsTheChosenActionOnTheMainWindow) {
  struct Case {
    const char* name;
    bool wayland;
    bool operations_fail;
    std::vector<std::string> calls;
  };
  // The queries are the same in every case because the window is visible and neither minimised nor
  // focused, which takes the decision to its last question.
  const std::vector<std::string> asked = {"? visible", "? minimized", "? focused"};
  const Case cases[] = {
      {"X11: brought forward", false, false, then(asked, then({"unminimize"}, presentation(77)))},
      {"Wayland: hidden, then shown", true, false,
       then(asked, then({"hide", "unminimize"}, presentation(77)))},
      {"Wayland: shown again although hiding failed", true, true,
       then(asked, then({"hide", "unminimize"}, presentation(77)))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set("XDG_SESSION_TYPE", c.wayland ? std::optional<std::string>("wayland") : std::nullopt);
    ScriptedWindow window;  // visible, not minimised, not focused
    window.operations_fail = c.operations_fail;
    // The previous round's toggle has stamped the shared debounce; without this wait the next one
    // would be dropped and its list would stay empty.
    wait_out_debounce();
    velto::toggle_main_window(window, 77);
    EXPECT_EQ(window.calls, c.calls);
  }
}

TEST(ToggleMainWindow, ARequestWithoutWindowStillCountsForTheDebounce) {
  ScriptedWindow window;
  // A focused window makes an accepted toggle end in a single "hide", so the final list is short
  // and cannot be mistaken for a presentation.
  window.focused = true;
  wait_out_debounce();
  window.present = false;
  velto::toggle_main_window(window);
  window.present = true;
  velto::toggle_main_window(window);  // within 250 ms of the stamped one
  // Empty for two reasons: the first request found no window, and the second, although the window
  // was back, came too soon after it.
  EXPECT_TRUE(window.calls.empty());
  wait_out_debounce();
  velto::toggle_main_window(window);
  EXPECT_EQ(window.calls,
            (std::vector<std::string>{"? visible", "? minimized", "? focused", "hide"}));
}

TEST(OnSecondLaunch, OnlyAWholeToggleArgumentToggles) {
  struct Case {
    std::vector<std::string> argv;
    bool toggles;
  };
  // The argument must match exactly, case and trailing space included, but may stand at any
  // position. An empty list counts as a plain launch.
  const Case cases[] = {
      {{"/usr/bin/velto-desktop"}, false},
      {{"/usr/bin/velto-desktop", "--toggle"}, true},
      {{"/usr/bin/velto-desktop", "--verbose", "--toggle", "x"}, true},
      {{"--toggle"}, true},  // the program path counts too
      {{"/usr/bin/velto-desktop", "--Toggle"}, false},
      {{"/usr/bin/velto-desktop", "--toggle=1"}, false},
      {{"/usr/bin/velto-desktop", "--toggle "}, false},
      {{"/usr/bin/velto-desktop", "-toggle"}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    std::string joined;
    // The brackets make the ends of each argument visible in a failure message, which matters for
    // "--toggle " with its trailing space.
    for (const std::string& a : c.argv) joined += "[" + a + "]";
    SCOPED_TRACE(joined);
    ScriptedWindow window;
    window.focused = true;  // a toggle hides it, bringing it forward presents it
    wait_out_debounce();
    velto::on_second_launch(window, c.argv, "/tmp");
    // A launch without the argument brings even a focused window forward, with 0 as the focus
    // time, and asks no queries first.
    auto expected = c.toggles
                        ? std::vector<std::string>{"? visible", "? minimized", "? focused", "hide"}
                        : then({"unminimize"}, presentation(0));
    EXPECT_EQ(window.calls, expected);
  }
}

TEST(OnSecondLaunch, PlainLaunchWithoutWindowDoesNothing) {
  ScriptedWindow window;
  window.present = false;
  velto::on_second_launch(window, {"/usr/bin/velto-desktop"}, "");
  EXPECT_TRUE(window.calls.empty());
}

}  // namespace
