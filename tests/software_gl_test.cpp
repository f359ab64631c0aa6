#include "shell/software_gl.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

class SoftwareGl : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "velto-dri-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dri_ = pattern;
  }
  void TearDown() override { fs::remove_all(dri_); }
  void make_node(const char* name) { std::ofstream(dri_ / name).put('\0'); }
  fs::path dri_;
};

TEST_F(SoftwareGl, NoRenderNodeMeansSoftware) {
  EXPECT_TRUE(shell::software_gl_only(dri_, nullptr));
  // A display card alone is not a render node.
  make_node("card0");
  EXPECT_TRUE(shell::software_gl_only(dri_, nullptr));
  EXPECT_TRUE(shell::software_gl_only(dri_ / "missing", nullptr));
}

TEST_F(SoftwareGl, ARenderNodeMeansAGpuUnlessMesaIsToldOtherwise) {
  make_node("card0");
  make_node("renderD128");
  struct Case {
    const char* always_software;
    bool software;
  };
  for (auto [value, software] :
       {Case{nullptr, false}, Case{"0", false}, Case{"false", false}, Case{"", false},
        Case{"1", true}, Case{"true", true}, Case{"YES", true}, Case{"True", true}})
    EXPECT_EQ(shell::software_gl_only(dri_, value), software)
        << (value == nullptr ? "(unset)" : value);
}

// The decision is the process's environment, which the engine and its web processes read.
class PaintingPolicy : public testing::Test {
 protected:
  void SetUp() override { unsetenv(shell::compositing_off_variable); }
  void TearDown() override { unsetenv(shell::compositing_off_variable); }
  static const char* decided() { return std::getenv(shell::compositing_off_variable); }
};

TEST_F(PaintingPolicy, SoftwareGlTurnsTheCompositorOff) {
  shell::decide_painting_policy(true);
  ASSERT_NE(decided(), nullptr);
  EXPECT_STREQ(decided(), "1");
}

TEST_F(PaintingPolicy, AGpuLeavesTheEnginesChoice) {
  shell::decide_painting_policy(false);
  EXPECT_EQ(decided(), nullptr);
}

TEST_F(PaintingPolicy, TheUsersOwnValueStays) {
  setenv(shell::compositing_off_variable, "0", 1);
  shell::decide_painting_policy(true);
  EXPECT_STREQ(decided(), "0");
}

}  // namespace
