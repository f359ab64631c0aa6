/*
 * Checks that the two environment guards restore variables when their scope ends, whether a
 * variable was set before or absent. Each test prepares its own starting state, changes it inside
 * a block and compares after the closing brace.
 */
#include "support/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Copies the value, since a later setenv or unsetenv may invalidate getenv's pointer. An unset
// variable gives nullopt, distinct from an empty one.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(TestEnvironment, ScopedEnvPutsBackWhatWasThere) {
  ::setenv("VELTO_TEST_SET", "before", 1);
  ::unsetenv("VELTO_TEST_UNSET");
  {
    test_support::ScopedEnv set("VELTO_TEST_SET", std::nullopt);
    test_support::ScopedEnv unset("VELTO_TEST_UNSET", "during");
    EXPECT_EQ(env("VELTO_TEST_SET"), std::nullopt);
    EXPECT_EQ(env("VELTO_TEST_UNSET"), "during");
  }
  EXPECT_EQ(env("VELTO_TEST_SET"), "before");
  EXPECT_EQ(env("VELTO_TEST_UNSET"), std::nullopt);
  ::unsetenv("VELTO_TEST_SET");
}

TEST(TestEnvironment, SavedEnvironmentUndoesEveryChange) {
  ::setenv("VELTO_TEST_A", "a", 1);
  ::unsetenv("VELTO_TEST_B");
  {
    test_support::SavedEnvironment saved{"VELTO_TEST_A", "VELTO_TEST_B"};
    ::setenv("VELTO_TEST_A", "changed", 1);
    ::setenv("VELTO_TEST_B", "added", 1);
  }
  EXPECT_EQ(env("VELTO_TEST_A"), "a");
  EXPECT_EQ(env("VELTO_TEST_B"), std::nullopt);
  ::unsetenv("VELTO_TEST_A");
}

}  // namespace
