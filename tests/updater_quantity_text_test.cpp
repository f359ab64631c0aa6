/*
 * Checks two text helpers against fixed examples: a byte count is given in the largest unit that
 * divides it exactly, so 1 MiB plus 1024 bytes is "1025 KiB", and 1500 ms stays in milliseconds as
 * no whole second.
 */
#include "updater/quantity_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(UpdaterQuantityText, SizeInTheLargestWholeUnit) {
  struct Case {
    std::uint64_t bytes;
    std::string text;
  };
  const Case cases[] = {
      {std::uint64_t{512} << 20, "512 MiB"}, {1u << 20, "1 MiB"},  {64 * 1024, "64 KiB"},
      {(1u << 20) + 1024, "1025 KiB"},       {1000, "1000 bytes"}, {1025, "1025 bytes"}};
  for (const auto& c : cases) EXPECT_EQ(updater::size_text(c.bytes), c.text) << c.bytes;
}

TEST(UpdaterQuantityText, SecondsOrMilliseconds) {
  EXPECT_EQ(updater::seconds_text(60'000), "60 seconds");
  EXPECT_EQ(updater::seconds_text(1500), "1500 milliseconds");
  EXPECT_EQ(updater::seconds_text(1), "1 milliseconds");
}

}  // namespace
