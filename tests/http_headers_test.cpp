/*
 * Checks the two header predicates on their own, each against a list it must accept and a list it
 * must refuse, with the offending text printed on failure.
 */
#include "shell/http_headers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Texts = std::vector<std::string>;

TEST(HttpHeaders, NamesAreTokensOfVisibleAscii) {
  for (const auto& name : Texts{"authorization", "Content-Type", "x-velto_1", "!#$%&'*+-.^`|~"})
    EXPECT_TRUE(shell::is_header_name(name)) << name;
  // The explicit length 4 keeps the trailing NUL; built from the bare literal, the string would
  // end at "nul", a plain token.
  for (const auto& name : Texts{"", "two words", "colon:", "new\nline", "tab\t", "ünicode", "a/b",
                                std::string("nul\0", 4), "(paren)"})
    EXPECT_FALSE(shell::is_header_name(name)) << name;
}

TEST(HttpHeaders, ValuesMayHoldAnythingButLineBreaksAndNul) {
  for (const auto& value : Texts{"", "Bearer vlt_x", "a, b; c=\"d\"", "tab\tinside", "ünicode"})
    EXPECT_TRUE(shell::is_header_value(value)) << value;
  for (const auto& value :
       Texts{"a\r\nX-Injected: 1", "line\nbreak", "carriage\r", std::string("n\0l", 3)})
    EXPECT_FALSE(shell::is_header_value(value)) << value;
}
