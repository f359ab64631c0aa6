#include "shell/resources.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

struct Update final : shell::Resource {
  int version = 3;
};
struct Body final : shell::Resource {};

class ResourceArgument : public ::testing::Test {
 protected:
  shell::ResourceTable table_;
  std::uint32_t update_ = table_.add(std::make_shared<Update>());
  std::uint32_t body_ = table_.add(std::make_shared<Body>());
};

TEST_F(ResourceArgument, FindsTheResourceOfItsTypeUnderTheHandle) {
  auto found =
      shell::resource_argument<Update>(table_, {{"rid", update_}}, "download", "rid", "update");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->handle, update_);
  EXPECT_EQ((*found)->version, 3);
  EXPECT_EQ(table_.size(), 2u);  // kept
}

TEST_F(ResourceArgument, RefusesWhatIsNotThere) {
  struct Case {
    nlohmann::json args;
    std::string error;
  };
  const Case cases[] = {
      {nlohmann::json::object(),
       "invalid args `rid` for command `download`: expected a resource handle (unsigned integer)"},
      {{{"rid", "1"}},
       "invalid args `rid` for command `download`: expected a resource handle (unsigned integer)"},
      {{{"rid", 99}}, "update id 99 is invalid"},
      {{{"rid", 2}}, "update id 2 is invalid"},  // a resource of another type
  };
  for (const auto& c : cases) {
    auto found = shell::resource_argument<Update>(table_, c.args, "download", "rid", "update");
    ASSERT_FALSE(found) << c.args.dump();
    EXPECT_EQ(found.error(), c.error);
  }
  EXPECT_EQ(table_.size(), 2u);
}

TEST_F(ResourceArgument, TakeRemovesTheResourceFromTheTable) {
  auto taken = shell::resource_argument<Body>(table_, {{"bytesRid", body_}}, "install", "bytesRid",
                                              "bytes", shell::Lookup::take);
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(table_.get<Body>(body_), nullptr);
  auto again = shell::resource_argument<Body>(table_, {{"bytesRid", body_}}, "install", "bytesRid",
                                              "bytes", shell::Lookup::take);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "bytes id " + std::to_string(body_) + " is invalid");
  // A failed take of the wrong type leaves the resource in place.
  EXPECT_FALSE(shell::resource_argument<Body>(table_, {{"rid", update_}}, "install", "rid", "bytes",
                                              shell::Lookup::take));
  EXPECT_NE(table_.get<Update>(update_), nullptr);
}

}  // namespace
