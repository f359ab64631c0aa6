// The window holds back its mapping until its content has painted a first frame: requests to
// show, hide and focus meanwhile are kept and carried out then, and a content that never says
// it painted is shown after the bound all the same. Real GTK windows on the test's display.
#include "shell/native_window.h"

#include <gtest/gtest.h>

#include <chrono>

#include "shell/main_thread.h"

namespace {

using namespace std::chrono_literals;

shell::WindowSettings window_settings(bool visible) {
  shell::WindowSettings settings;
  settings.label = "main";
  settings.title = "native window test";
  settings.width = 320;
  settings.height = 200;
  settings.visible = visible;
  return settings;
}

const shell::AppIdentity identity{};

// Runs the event loop until `condition` holds or `timeout` passes; answers whether it held.
bool loop_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

void run_pending_events() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

class NativeWindowTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    shell::set_main_thread();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  }

  // A window with a plain label for content, waiting `wait` for its first frame.
  std::unique_ptr<shell::NativeWindow> make_window(bool visible,
                                                   std::chrono::milliseconds wait = 1h) {
    settings_ = window_settings(visible);
    auto window = std::make_unique<shell::NativeWindow>(settings_, identity, nullptr, wait);
    content_ = gtk_label_new("content");
    window->set_content(content_);
    return window;
  }
  static bool shown(shell::NativeWindow& window) {
    return gtk_widget_get_visible(GTK_WIDGET(window.gtk_window())) != FALSE;
  }
  bool content_in(shell::NativeWindow& window) const {
    return gtk_widget_get_toplevel(content_) == GTK_WIDGET(window.gtk_window());
  }

  shell::WindowSettings settings_;
  GtkWidget* content_ = nullptr;
};

TEST_F(NativeWindowTest, WhatWasAskedBeforeTheFirstFrameIsCarriedOutWhenItComes) {
  enum class Ask { nothing, show, show_then_hide, hide_then_show };
  struct Case {
    bool visible_setting;
    Ask asked;
    bool shown_after_frame;
  };
  for (auto [visible_setting, asked, shown_after_frame] : std::initializer_list<Case>{
           {false, Ask::nothing, false},  // started hidden: the window waits for a show()
           {false, Ask::show, true},
           {false, Ask::show_then_hide, false},
           {false, Ask::hide_then_show, true},
           {true, Ask::nothing, true},  // the settings' own start-up state
           {true, Ask::show_then_hide, false},
       }) {
    SCOPED_TRACE(testing::Message()
                 << "visible " << visible_setting << ", asked " << static_cast<int>(asked));
    auto window = make_window(visible_setting);
    if (asked == Ask::show || asked == Ask::show_then_hide) {
      ASSERT_TRUE(window->show());
    }
    if (asked == Ask::show_then_hide || asked == Ask::hide_then_show) {
      ASSERT_TRUE(window->hide());
    }
    if (asked == Ask::hide_then_show) {
      ASSERT_TRUE(window->show());
    }
    run_pending_events();
    EXPECT_FALSE(shown(*window)) << "mapped before the content's first frame";
    EXPECT_TRUE(window->content_staged());
    // The program sees the window as it asked for it, so that a toggle meanwhile hides it.
    EXPECT_EQ(window->is_visible(), shown_after_frame);

    window->content_painted();
    EXPECT_FALSE(window->content_staged());
    EXPECT_TRUE(content_in(*window));
    EXPECT_EQ(shown(*window), shown_after_frame);
    EXPECT_EQ(window->is_visible(), shown_after_frame);
    window->content_painted();  // a later document's report changes nothing
    EXPECT_EQ(shown(*window), shown_after_frame);
  }
}

// The size its presentation imposes is the one of its settings, even after a resize.
TEST_F(NativeWindowTest, ConfiguredSizeIsTheSettingsSize) {
  auto window = make_window(false);
  ASSERT_TRUE(window->set_size(500, 400));
  EXPECT_EQ(window->configured_size(), (shell::WindowSize{320, 200}));
}

TEST_F(NativeWindowTest, AfterTheFirstFrameShowAndHideActAtOnce) {
  auto window = make_window(false);
  window->content_painted();
  ASSERT_TRUE(window->show());
  EXPECT_TRUE(shown(*window));
  ASSERT_TRUE(window->hide());
  EXPECT_FALSE(shown(*window));
}

TEST_F(NativeWindowTest, AContentThatNeverReportsIsShownAfterTheBound) {
  auto window = make_window(false, 50ms);
  ASSERT_TRUE(window->show());
  ASSERT_TRUE(window->focus(0));
  EXPECT_TRUE(loop_until([&] { return shown(*window); })) << "the window never showed";
  EXPECT_FALSE(window->content_staged());
  EXPECT_TRUE(content_in(*window));
}

TEST_F(NativeWindowTest, AWindowClosedWhileItsContentWaitsTakesTheContentWithIt) {
  auto window = make_window(true);
  GtkWidget* content = content_;
  g_object_add_weak_pointer(G_OBJECT(content), reinterpret_cast<gpointer*>(&content));
  gtk_widget_destroy(GTK_WIDGET(window->gtk_window()));
  EXPECT_FALSE(window->is_open());
  EXPECT_EQ(content, nullptr) << "the staged content outlived its window";
  window->content_painted();  // too late: nothing left to show
  EXPECT_FALSE(window->is_visible());
}

// A close request (close(), as the window manager's would) ends the window unless the close
// handler keeps it: then the handler alone decides what happens (here it hides the window).
TEST_F(NativeWindowTest, ACloseRequestEndsTheWindowUnlessTheHandlerKeepsIt) {
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "kept" : "not kept");
    auto window = make_window(false);
    window->content_painted();
    ASSERT_TRUE(window->show());
    int asked = 0;
    window->set_close_request([&] {
      ++asked;
      if (keep) {
        EXPECT_TRUE(window->hide());
      }
      return keep;
    });
    ASSERT_TRUE(window->close());
    EXPECT_TRUE(loop_until([&] { return asked == 1; })) << "the request never reached the handler";
    run_pending_events();
    EXPECT_EQ(window->is_open(), keep);
    if (keep) {
      EXPECT_FALSE(shown(*window));
    }
  }
}

}  // namespace
