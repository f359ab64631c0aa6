// The bridge's trust in a message (the run's key), and the release of the web engine's objects
// on the event-loop thread whichever thread answers.
#include "shell/bridge.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/bridge_message.h"
#include "shell/bridge_script.h"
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

// The page side names only what the program gave: its origin's scheme, its message handler, its
// host object and its drag-region attribute, every marker filled in.
TEST(BridgeScript, CarriesTheProgramsNamesOnly) {
  constexpr shell::PageNames names = {"app", "appBridge", "appFirstFrame", "__appHost",
                                      "data-app-drag"};
  const std::string key(64, 'b');
  const std::string script = shell::bridge_script(key, names);
  const std::vector<std::string> parts = {
      "const key = '" + key + "'",
      "location.protocol !== 'app:'",
      "window.webkit.messageHandlers['appBridge']",
      "if (!handler || window['__appHost']) return;",
      "Object.defineProperty(window, '__appHost',",
      "target.hasAttribute('data-app-drag')",
  };
  for (const auto& part : parts) EXPECT_NE(script.find(part), std::string::npos) << part;
  EXPECT_EQ(script.find('@'), std::string::npos) << "a marker is left";
  std::string lower = script;
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  EXPECT_EQ(lower.find("velto"), std::string::npos);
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

// What the engine hands over is read as the page's message only when it is a text within the
// cap; a text whose length alone is over the cap is refused without being copied out.
TEST(PageMessage, OnlyTextsWithinTheCapAreRead) {
  g_autoptr(JSCContext) context = jsc_context_new();
  const std::size_t key_size = 64;
  const std::string untrusted = "calls are only answered for the application's own page";
  const std::string oversized = "invalid call: the message exceeds 32 MiB";
  const auto cap = std::to_string(shell::max_bridge_message_bytes + key_size);
  struct Case {
    std::string script;
    std::optional<std::string> text;  // else refused with `error`
    std::string error;
  };
  for (auto& [script, text, error] : std::vector<Case>{
           {"'k' + '{\"cmd\":\"x\"}'", "k{\"cmd\":\"x\"}", ""},
           {"'\u00e9'", "\xc3\xa9", ""},
           {"42", std::nullopt, untrusted},
           {"({ length: 3 })", std::nullopt, untrusted},
           {"new String('boxed')", std::nullopt, untrusted},
           {"'a'.repeat(" + cap + " + 1)", std::nullopt, oversized},
       }) {
    g_autoptr(JSCValue) value = jsc_context_evaluate(context, script.c_str(), -1);
    ASSERT_NE(value, nullptr) << script;
    auto read = shell::read_page_message(value, key_size);
    if (text) {
      ASSERT_TRUE(read) << script << ": " << read.error();
      EXPECT_EQ(*read, *text) << script;
    } else {
      ASSERT_FALSE(read) << script;
      EXPECT_EQ(read.error(), error) << script;
    }
  }
  // At the cap exactly, the text is read: the decoder then counts its bytes.
  g_autoptr(JSCValue) full = jsc_context_evaluate(context, ("'a'.repeat(" + cap + ")").c_str(), -1);
  auto read = shell::read_page_message(full, key_size);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->size(), shell::max_bridge_message_bytes + key_size);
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
