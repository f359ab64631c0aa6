// Reading outside JSON with a bound on its nesting.
#include "shell/json_reader.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

// Repeats open and close depth times around inner, so nested(2) is "[[1]]". The count is of
// repeats, not levels: an opener that starts two containers nests twice as deep.
std::string nested(std::size_t depth, const std::string& open = "[", const std::string& close = "]",
                   const std::string& inner = "1") {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open;
  text += inner;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

TEST(JsonReader, ReadsTheSameTreeAsTheLibrary) {
  const char* texts[] = {
      R"({"a":[1,2.5,-3,true,false,null,"t\u00e9"],"b":{"c":{"d":[]}},"e":{}})",
      R"([[],[[]],{"k":[{"x":1}]}])",
      R"("only a string")",
      "18446744073709551615",
      R"({"dup":1,"dup":2})",
      " [ 1 , 2 ] ",
  };
  for (auto* text : texts) {
    auto read = shell::read_json(text);
    // Stops the test on a refusal, since the next line dereferences the result.
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(*read, json::parse(text)) << text;
  }
}

TEST(JsonReader, RefusesTextThatIsNotJson) {
  for (auto* text : {"", "{", "[1,]", "{\"a\" 1}", "[1] [2]", "tru", "{\"a\":1}}"}) {
    auto read = shell::read_json(text);
    ASSERT_FALSE(read) << text;
    // A syntax error has to stay distinguishable from a depth refusal, so the flag must be false
    // here.
    EXPECT_FALSE(read.error().too_deep) << text;
  }
}

TEST(JsonReader, BoundsTheNesting) {
  struct Case {
    std::string text;
    bool accepted;
  };
  // Pairs on either side of the bound of 64. The mixed opener adds two levels per repeat: 32
  // repeats make 64, 33 make 66. The siblings reach 1 + 63 = 64.
  const Case cases[] = {
      {nested(64), true},
      {nested(65), false},
      {nested(64, "{\"k\":", "}"), true},
      {nested(65, "{\"k\":", "}"), false},
      {nested(32, "[{\"k\":", "}]"), true},
      {nested(33, "[{\"k\":", "}]"), false},
      // Depth counts open containers, not siblings: wide is fine.
      {"[" + nested(63) + "," + nested(63) + "]", true},
      // Far too deep, and unterminated: refused as too deep without a deep walk.
      {std::string(100000, '['), false},
      {nested(100000, "{\"a\":", "}"), false},
  };
  for (auto& [text, accepted] : cases) {
    auto read = shell::read_json(text);
    EXPECT_EQ(read.has_value(), accepted) << text.substr(0, 80);
    // EXPECT_EQ lets the loop go on after a mismatch, and error() may only be read when there is
    // no value.
    if (!accepted && !read) {
      auto& error = read.error();
      EXPECT_TRUE(error.too_deep) << text.substr(0, 80);
      EXPECT_EQ(error.text, "nested deeper than 64 levels");
    }
  }
  // The second argument replaces the default bound and is itself still accepted.
  EXPECT_TRUE(shell::read_json(nested(3), 3));
  EXPECT_FALSE(shell::read_json(nested(4), 3));
}

}  // namespace
