/*
 * Runs tables of texts through two functions: escaped_byte reads one escape at a given position,
 * percent_decode converts a whole text.
 */
#include "shell/percent_encoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(PercentEncoding, EscapedByte) {
  struct Case {
    std::string text;
    std::size_t at;
    std::optional<char> byte;
  };
  // The optional separates a decoded zero byte ("%00") from no escape. Position 3 of "%41" is the
  // end of the text.
  const Case cases[] = {
      {"%41", 0, 'A'},          {"a%2fb", 1, '/'},        {"%2F", 0, '/'},
      {"%00", 0, '\0'},         {"%ff", 0, '\xff'},       {"%4", 0, std::nullopt},
      {"%", 0, std::nullopt},   {"%g1", 0, std::nullopt}, {"%1g", 0, std::nullopt},
      {"A41", 0, std::nullopt}, {"%41", 3, std::nullopt}, {"x%41", 0, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::escaped_byte(c.text, c.at), c.byte) << c.text << " at " << c.at;
}

TEST(PercentEncoding, DecodeKeepsWhatIsNoEscape) {
  struct Case {
    std::string text;
    std::string decoded;
  };
  // In "%%41" the first percent sign is kept alone, and decoding resumes at the very next
  // character.
  const Case cases[] = {
      {"/a%20b", "/a b"}, {"%E2%82%AC", "\xE2\x82\xAC"},
      {"100%", "100%"},   {"%%41", "%A"},
      {"%4", "%4"},       {"%zz%41", "%zzA"},
      {"%2541", "%41"},  // decoded once, not twice
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::percent_decode(c.text), c.decoded) << c.text;
}

}  // namespace
