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
    // mkdtemp writes the final name over the X's in `pattern`, so dri_ can be set only afterwards.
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
  // With a render node present the value decides: unset, empty, "0" and "false" keep the GPU,
  // while "YES" and "True" show that case is ignored.
  for (auto [value, software] :
       {Case{nullptr, false}, Case{"0", false}, Case{"false", false}, Case{"", false},
        Case{"1", true}, Case{"true", true}, Case{"YES", true}, Case{"True", true}})
    EXPECT_EQ(shell::software_gl_only(dri_, value), software)
        << (value == nullptr ? "(unset)" : value);
}

TEST_F(SoftwareGl, TheFirstRenderNodeIsTheLowestNumbered) {
  EXPECT_EQ(shell::first_render_node(dri_), fs::path());
  EXPECT_EQ(shell::first_render_node(dri_ / "missing"), fs::path());
  make_node("card0");
  EXPECT_EQ(shell::first_render_node(dri_), fs::path());
  make_node("renderD129");
  make_node("renderD128");
  EXPECT_EQ(shell::first_render_node(dri_), dri_ / "renderD128");
}

// The decision is the process's environment, which the engine and its web processes read.
class PaintingPolicy : public testing::Test {
 protected:
  static constexpr const char* variables[] = {shell::compositing_off_variable,
                                              shell::buffer_transport_off_variable,
                                              shell::render_device_variable};
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    for (const char* name : variables) unsetenv(name);
  }
  static const char* value(const char* name) { return std::getenv(name); }
};

TEST_F(PaintingPolicy, SoftwareGlPaintsWithoutTheCompositorItsBuffersOrAHostGlDisplay) {
  struct Case {
    fs::path render_node;
    const char* device;
  };
  for (const auto& [node, device] :
       {Case{"", shell::no_render_device}, Case{"/dev/dri/renderD128", "/dev/dri/renderD128"}}) {
    clear();
    shell::decide_painting_policy(true, node);
    ASSERT_NE(value(shell::compositing_off_variable), nullptr);
    EXPECT_STREQ(value(shell::compositing_off_variable), "1");
    ASSERT_NE(value(shell::buffer_transport_off_variable), nullptr);
    EXPECT_STREQ(value(shell::buffer_transport_off_variable), "1");
    ASSERT_NE(value(shell::render_device_variable), nullptr);
    EXPECT_STREQ(value(shell::render_device_variable), device) << node;
  }
}

TEST_F(PaintingPolicy, AGpuLeavesTheEnginesChoice) {
  shell::decide_painting_policy(false, "/dev/dri/renderD128");
  for (const char* name : variables) EXPECT_EQ(value(name), nullptr) << name;
}

TEST_F(PaintingPolicy, TheUsersOwnValuesStay) {
  for (const char* user : {shell::buffer_transport_off_variable, shell::render_device_variable}) {
    clear();
    setenv(user, "0", 1);
    shell::decide_painting_policy(true, "");
    EXPECT_STREQ(value(user), "0") << user;
    for (const char* other : variables) {
      if (other == user) continue;
      EXPECT_NE(value(other), nullptr) << other;
    }
  }
}

TEST_F(PaintingPolicy, AUserWhoKeepsTheCompositorKeepsItsBuffers) {
  setenv(shell::compositing_off_variable, "0", 1);
  shell::decide_painting_policy(true, "");
  EXPECT_STREQ(value(shell::compositing_off_variable), "0");
  EXPECT_EQ(value(shell::buffer_transport_off_variable), nullptr);
  EXPECT_EQ(value(shell::render_device_variable), nullptr);
}

}  // namespace
