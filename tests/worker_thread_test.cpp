#include "shell/worker_thread.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

namespace {

// Each case answers on a main context of its own, pushed as the thread's default.
class WorkerThreadTest : public ::testing::Test {
 protected:
  void SetUp() override { g_main_context_push_thread_default(context_); }
  void TearDown() override {
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  template <class T>
  std::optional<shell::WorkResult<T>> run(std::function<shell::WorkResult<T>()> work) {
    std::optional<shell::WorkResult<T>> answer;
    shell::run_in_thread<T>(std::move(work), [&](shell::WorkResult<T> result) {
      answered_on_ = std::this_thread::get_id();
      answer = std::move(result);
    });
    while (!answer) g_main_context_iteration(context_, TRUE);
    return answer;
  }
  GMainContext* context_ = g_main_context_new();
  std::thread::id answered_on_;
};

TEST_F(WorkerThreadTest, WorkRunsOffTheCallerAndAnswersOnItsContext) {
  std::thread::id worked_on;
  auto answer = run<std::string>([&]() -> shell::WorkResult<std::string> {
    worked_on = std::this_thread::get_id();
    return "done";
  });
  EXPECT_NE(worked_on, std::this_thread::get_id());
  EXPECT_EQ(answered_on_, std::this_thread::get_id());
  ASSERT_TRUE(answer->has_value());
  EXPECT_EQ(**answer, "done");
}

TEST_F(WorkerThreadTest, ErrorReachesTheAnswer) {
  auto answer = run<void>([]() -> shell::WorkResult<void> { return std::unexpected("no disk"); });
  ASSERT_FALSE(answer->has_value());
  EXPECT_EQ(answer->error(), "no disk");
}

// The answer comes through the caller's context, not the global default one.
TEST_F(WorkerThreadTest, GlobalDefaultContextGetsNothing) {
  std::optional<shell::WorkResult<int>> answer;
  shell::run_in_thread<int>([] { return shell::WorkResult<int>(7); },
                            [&](shell::WorkResult<int> result) { answer = result; });
  // Both contexts are polled without blocking, so that an answer on the wrong one fails here
  // rather than hanging.
  while (!answer) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    ASSERT_FALSE(answer) << "answered on the global default context";
    if (!g_main_context_iteration(context_, FALSE)) g_thread_yield();
  }
  EXPECT_EQ(**answer, 7);
}

}  // namespace
