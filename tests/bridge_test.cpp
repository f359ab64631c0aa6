// The bridge's trust in a message (the run's key), and the release of the web engine's objects
// on the event-loop thread whichever thread answers.
#include "shell/bridge.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "shell/main_thread.h"

namespace {

TEST(BridgeKey, IsSixtyFourFreshHexDigitsPerRun) {
  std::set<std::string> keys;
  for (int i = 0; i < 16; ++i) {
    auto key = shell::make_bridge_key();
    ASSERT_TRUE(key) << key.error();
    ASSERT_EQ(key->size(), 64u);
    EXPECT_EQ(key->find_first_not_of("0123456789abcdef"), std::string::npos) << *key;
    keys.insert(*key);
  }
  EXPECT_EQ(keys.size(), 16u);
}

TEST(BridgeKey, OnlyAMessageStartingWithTheWholeKeyIsTrusted) {
  const std::string key(64, 'a');
  struct Case {
    std::string message;
    std::optional<std::string_view> rest;
  };
  for (auto& [message, rest] : std::vector<Case>{
           {key + R"({"cmd":"token_get"})", R"({"cmd":"token_get"})"},
           {key, ""},
           {R"({"cmd":"token_get"})", std::nullopt},
           {key.substr(0, 63) + R"({"cmd":"token_get"})", std::nullopt},
           {key.substr(0, 63), std::nullopt},
           {"b" + key.substr(1) + "{}", std::nullopt},
           {key.substr(0, 63) + "b{}", std::nullopt},
           {"", std::nullopt},
       })
    EXPECT_EQ(shell::strip_bridge_key(message, key), rest) << message;
  // No key, no trust: an empty key admits nothing.
  EXPECT_EQ(shell::strip_bridge_key("{}", ""), std::nullopt);
}

// Records on which thread it was destroyed.
struct Witness {
  std::thread::id* destroyed_on;
  explicit Witness(std::thread::id* where) : destroyed_on(where) {}
  ~Witness() { *destroyed_on = std::this_thread::get_id(); }
};

TEST(MainThreadShared, TheLastOwnerOnAnotherThreadLeavesTheDeletionToTheEventLoop) {
  shell::set_main_thread();
  std::thread::id destroyed_on;
  auto shared = shell::make_main_thread_shared<Witness>(&destroyed_on);
  std::thread worker([owned = std::move(shared)]() mutable { owned.reset(); });
  worker.join();
  EXPECT_EQ(destroyed_on, std::thread::id());  // not yet: it waits for the event loop
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(destroyed_on, std::this_thread::get_id());

  // Let go on the event-loop thread itself: deleted at once.
  auto here = shell::make_main_thread_shared<Witness>(&destroyed_on);
  destroyed_on = {};
  here.reset();
  EXPECT_EQ(destroyed_on, std::this_thread::get_id());
}

}  // namespace
