/*
 * Feeds texts to the decoder that turns a page's message into a command name and its arguments,
 * and checks either the decoded call or the exact refusal. The cases go from well-formed calls
 * through missing arguments and wrong types to messages that are too large or too deep. No state
 * is shared between the tests.
 */
#include "shell/bridge_message.h"

#include <gtest/gtest.h>

namespace {

using shell::decode_bridge_message;

TEST(BridgeMessage, DecodesCommandAndArguments) {
  auto decoded = decode_bridge_message(R"({"cmd":"token_set","args":{"token":"vlt_x","n":[1]}})");
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->command, "token_set");
  EXPECT_EQ(decoded->args, nlohmann::json({{"token", "vlt_x"}, {"n", {1}}}));
}

// Callers can treat the arguments as an object without a null check, whether the page left them
// out or sent null.
TEST(BridgeMessage, MissingOrNullArgumentsAreAnEmptyObject) {
  for (auto message : {R"({"cmd":"token_get"})", R"({"cmd":"token_get","args":null})"}) {
    auto decoded = decode_bridge_message(message);
    ASSERT_TRUE(decoded) << message;
    EXPECT_TRUE(decoded->args.is_object() && decoded->args.empty());
  }
}

TEST(BridgeMessage, MalformedMessagesGiveAText) {
  struct Case {
    std::string message;
    std::string_view error;
  };
  // One byte over the limit, the smallest length that has to be refused.
  std::string long_name(shell::max_command_name_bytes + 1, 'a');
  for (auto& [message, error] : std::vector<Case>{
           {"", "invalid call: the message is not JSON"},
           {"{", "invalid call: the message is not JSON"},
           {"{\"cmd\":\"a\"} trailing", "invalid call: the message is not JSON"},
           {"[\"token_get\"]", "invalid call: the message is not an object"},
           {"\"token_get\"", "invalid call: the message is not an object"},
           {"{}", "invalid call: \"cmd\" must be a string"},
           {R"({"cmd":7})", "invalid call: \"cmd\" must be a string"},
           {R"({"cmd":""})", "invalid call: the command name is empty or too long"},
           {R"({"cmd":")" + long_name + R"("})",
            "invalid call: the command name is empty or too long"},
           {R"({"cmd":"x","args":[1]})", "invalid call: \"args\" must be an object"},
           {R"({"cmd":"x","args":"a"})", "invalid call: \"args\" must be an object"},
       }) {
    auto decoded = decode_bridge_message(message);
    ASSERT_FALSE(decoded) << message;
    EXPECT_EQ(decoded.error(), error) << message;
  }
}

TEST(BridgeMessage, HugeAndDeepMessagesAreRefusedWithoutCrashing) {
  // The text inside the message already fills the whole cap, so the JSON around it pushes the
  // total over.
  std::string huge =
      R"({"cmd":"x","args":{"a":")" + std::string(shell::max_bridge_message_bytes, 'a') + "\"}}";
  auto decoded = decode_bridge_message(huge);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error(), "invalid call: the message exceeds 32 MiB");

  // The message object and its arguments are two levels; 62 more arrays reach the limit of 64.
  // Deeper nesting is refused before any service copies or walks the tree.
  auto nested = [](std::size_t arrays) {
    // Builds balanced brackets, so the text is valid JSON and its depth is the only ground for
    // refusal.
    return R"({"cmd":"x","args":{"a":)" + std::string(arrays, '[') + std::string(arrays, ']') +
           "}}";
  };
  EXPECT_TRUE(decode_bridge_message(nested(62)));
  // 63 arrays make 65 levels, one too many. The two large counts would exhaust the stack of a
  // parser that recursed once per level without a limit.
  for (std::size_t arrays : {63u, 20000u, 100000u}) {
    auto refused = decode_bridge_message(nested(arrays));
    ASSERT_FALSE(refused) << arrays;
    EXPECT_EQ(refused.error(), "invalid call: the message is nested deeper than 64 levels")
        << arrays;
  }
}

}  // namespace
