#include "shell/service.h"

#include <gtest/gtest.h>

#include <expected>
#include <string>

namespace {

TEST(ServiceAnswers, VoidResultIsNullOrTheError) {
  auto done = shell::void_result({});
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->is_null());
  auto failed = shell::void_result(std::unexpected(std::string("cannot write the entry")));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "cannot write the entry");
}

TEST(ServiceAnswers, UnknownOperationNamesIt) {
  shell::Call call;
  call.operation = "frobnicate";
  EXPECT_EQ(shell::unknown_operation(call).error(), "command frobnicate not found");
}

}  // namespace
