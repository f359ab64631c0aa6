#include "shell/try.h"

#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <string>

namespace {

std::expected<int, std::string> number(bool ok) {
  if (!ok) return std::unexpected(std::string("no number"));
  return 20;
}

std::expected<void, std::string> step(bool ok) {
  if (!ok) return std::unexpected(std::string("step failed"));
  return {};
}

// Counts how far it got, so that the test sees where an error stopped it.
std::expected<int, std::string> add_one(bool number_ok, bool step_ok, int& reached) {
  int value = VELTO_TRY(number(number_ok));
  reached = 1;
  VELTO_TRY(step(step_ok));
  reached = 2;
  return value + 1;
}

TEST(Try, GivesTheValueOrReturnsTheError) {
  struct Case {
    bool number_ok, step_ok;
    std::expected<int, std::string> result;
    int reached;
  };
  const Case cases[] = {
      {true, true, 21, 2},
      {false, true, std::unexpected(std::string("no number")), 0},
      {true, false, std::unexpected(std::string("step failed")), 1},
  };
  for (const auto& c : cases) {
    int reached = 0;
    EXPECT_EQ(add_one(c.number_ok, c.step_ok, reached), c.result);
    EXPECT_EQ(reached, c.reached);
  }
}

std::expected<std::unique_ptr<int>, std::string> boxed() { return std::make_unique<int>(7); }

// A value that can only move, and an error of another expected type.
std::expected<std::string, std::string> unboxed() {
  std::unique_ptr<int> box = VELTO_TRY(boxed());
  return std::to_string(*box);
}

TEST(Try, MovesTheValueOut) { EXPECT_EQ(unboxed(), "7"); }

}  // namespace
