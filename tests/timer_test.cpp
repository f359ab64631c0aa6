#include "shell/timer.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

// Runs the default main context until `quit` holds.
class TimerTest : public ::testing::Test {
 protected:
  void run_until_quit() {
    while (!quit_) g_main_context_iteration(nullptr, TRUE);
  }
  bool quit_ = false;
};

TEST_F(TimerTest, FiresWhileItsFunctionAnswersTrue) {
  shell::Timer timer;
  int fired = 0;
  timer.start(1, [&] {
    ++fired;
    quit_ = fired == 3;
    return !quit_;
  });
  run_until_quit();
  // A timer that answered false is gone: another turn of the loop does not fire it.
  shell::Timer last;
  last.start(5, [&] { return false; });
  g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(fired, 3);
}

TEST_F(TimerTest, StoppedOrDestroyedTimerNeverFires) {
  bool stopped_fired = false;
  bool destroyed_fired = false;
  shell::Timer stopped;
  stopped.start(1, [&] { return stopped_fired = true; });
  stopped.stop();
  {
    shell::Timer destroyed;
    destroyed.start(1, [&] { return destroyed_fired = true; });
  }
  shell::Timer later;
  later.start(20, [&] {
    quit_ = true;
    return false;
  });
  run_until_quit();
  EXPECT_FALSE(stopped_fired);
  EXPECT_FALSE(destroyed_fired);
}

TEST_F(TimerTest, StartReplacesTheRunningTimer) {
  shell::Timer timer;
  bool first_fired = false;
  timer.start(1, [&] { return first_fired = true; });
  timer.start(20, [&] {
    quit_ = true;
    return false;
  });
  run_until_quit();
  EXPECT_FALSE(first_fired);
}

// A timer may end its own holder from its function.
TEST_F(TimerTest, FunctionMayDestroyTheTimer) {
  auto holder = std::make_unique<shell::Timer>();
  holder->start(1, [&] {
    holder.reset();
    quit_ = true;
    return false;
  });
  run_until_quit();
  EXPECT_EQ(holder, nullptr);
}

// A timer started under a thread-default context runs there, not on the global default one.
TEST_F(TimerTest, RunsOnTheThreadDefaultContextOfItsStart) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  bool fired = false;
  {
    shell::Timer timer;
    timer.start(1, [&] {
      fired = true;
      return false;
    });
    // Polled without blocking, so that a timer on the wrong context fails here and hangs nothing.
    while (!fired) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      ASSERT_FALSE(fired) << "fired on the global default context";
      if (!g_main_context_iteration(context, FALSE)) g_thread_yield();
    }
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  EXPECT_TRUE(fired);
}

}  // namespace
