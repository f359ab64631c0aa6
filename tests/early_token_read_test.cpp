#include "early_token_read.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "shell/main_thread.h"

namespace {

using velto::EarlyTokenRead;
using velto::PromptOpened;

// Runs the default main context (where answers are posted) until `done` holds, 10 s at most.
template <class Done>
bool pump_until(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::yield();
  }
  return true;
}

// Runs everything posted so far.
void drain() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Waits until the worker has done every job before this call and what they posted has run:
// the worker takes jobs in order and the main context runs posts in order.
bool settle(velto::TokenStoreWorker& worker) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  worker.submit([done] { shell::post_to_main_thread([done] { *done = true; }); });
  return pump_until([&] { return done->load(); });
}

// A read that waits on the worker until the test lets it finish, after reporting a prompt when
// asked to.
struct HeldRead {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> prompt_now;
  std::shared_future<void> prompt_asked = prompt_now.get_future().share();
  bool prompts = false;
  std::atomic<bool> prompted{false};
  shell::CallResult answer = nlohmann::json("velto_token");

  EarlyTokenRead::Read read() {
    return [this](const PromptOpened& on_prompt) {
      if (prompts) {
        prompt_asked.wait();
        on_prompt();
        prompted = true;
      }
      released.wait();
      return answer;
    };
  }
};

struct Answers {
  std::vector<shell::CallResult> replies;
  int prompts = 0;
  shell::Reply reply() {
    return [this](shell::CallResult result) { replies.push_back(std::move(result)); };
  }
  PromptOpened notice() {
    return [this] { ++prompts; };
  }
};

struct AnswerCase {
  const char* name;
  shell::CallResult answer;
};

TEST(EarlyTokenRead, AReadThatEndedBeforeThePageAskedAnswersAtOnce) {
  const AnswerCase cases[] = {
      {"a token", nlohmann::json("velto_token")},
      {"no token", nlohmann::json(nullptr)},
      {"a failure", std::unexpected("keyring-locked: the keyring stayed locked")},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    velto::TokenStoreWorker worker;
    EarlyTokenRead early(worker, [&](const PromptOpened&) { return each.answer; });
    ASSERT_TRUE(settle(worker));
    Answers page;
    ASSERT_TRUE(early.take(page.reply(), page.notice()));
    ASSERT_EQ(page.replies.size(), 1U) << "answered within take";
    EXPECT_EQ(page.replies[0], each.answer);
    EXPECT_EQ(page.prompts, 0);
  }
}

TEST(EarlyTokenRead, APageThatAskedFirstIsAnsweredWhenTheReadEnds) {
  velto::TokenStoreWorker worker;
  HeldRead held;
  EarlyTokenRead early(worker, held.read());
  Answers page;
  ASSERT_TRUE(early.take(page.reply(), page.notice()));
  drain();
  EXPECT_TRUE(page.replies.empty());
  held.release.set_value();
  ASSERT_TRUE(settle(worker));
  ASSERT_EQ(page.replies.size(), 1U);
  EXPECT_EQ(page.replies[0], shell::CallResult(nlohmann::json("velto_token")));
}

// The page learns of a keyring prompt whether it opened before the page asked or after.
TEST(EarlyTokenRead, ThePageHearsOfAPromptOpenedBeforeOrAfterItAsked) {
  for (const bool prompt_first : {true, false}) {
    SCOPED_TRACE(prompt_first ? "prompt before the page asked" : "prompt after");
    velto::TokenStoreWorker worker;
    HeldRead held;
    held.prompts = true;
    EarlyTokenRead early(worker, held.read());
    Answers page;
    if (prompt_first) {
      held.prompt_now.set_value();
      ASSERT_TRUE(pump_until([&] { return held.prompted.load(); }));
      drain();
      ASSERT_TRUE(early.take(page.reply(), page.notice()));
      EXPECT_EQ(page.prompts, 1) << "told at once";
    } else {
      ASSERT_TRUE(early.take(page.reply(), page.notice()));
      EXPECT_EQ(page.prompts, 0);
      held.prompt_now.set_value();
      ASSERT_TRUE(pump_until([&] { return page.prompts == 1; }));
    }
    held.release.set_value();
    ASSERT_TRUE(settle(worker));
    EXPECT_EQ(page.prompts, 1);
    EXPECT_EQ(page.replies.size(), 1U);
  }
}

// Only the first read takes the early answer; a write or a delete before it makes it stale,
// after it changes nothing for the read already waiting.
TEST(EarlyTokenRead, IsTakenOnceAndNotAfterAWriteOrDelete) {
  velto::TokenStoreWorker worker;
  {
    HeldRead held;
    EarlyTokenRead early(worker, held.read());
    Answers first;
    Answers second;
    ASSERT_TRUE(early.take(first.reply(), first.notice()));
    early.drop();
    EXPECT_FALSE(early.take(second.reply(), second.notice()));
    held.release.set_value();
    ASSERT_TRUE(settle(worker));
    EXPECT_EQ(first.replies.size(), 1U);
    EXPECT_TRUE(second.replies.empty());
  }
  for (const bool ended_first : {true, false}) {
    SCOPED_TRACE(ended_first ? "dropped after the read ended" : "dropped while it ran");
    HeldRead held;
    EarlyTokenRead early(worker, held.read());
    if (ended_first) {
      held.release.set_value();
      ASSERT_TRUE(settle(worker));
    }
    early.drop();
    if (!ended_first) held.release.set_value();
    ASSERT_TRUE(settle(worker));
    Answers page;
    EXPECT_FALSE(early.take(page.reply(), page.notice()));
    EXPECT_TRUE(page.replies.empty());
  }
}

}  // namespace
