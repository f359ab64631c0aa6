// The status icon library, opened at run time: found where it is installed, and a missing library
// (or one that lacks a function) leaves the program without an icon rather than failing.
#include "app_indicator_library.h"

#include <gtest/gtest.h>

#include <elf.h>
#include <link.h>

#include <cstring>
#include <string>

namespace {

// Whether the test program itself was linked against `soname` (a DT_NEEDED entry).
bool linked_against(const char* soname) {
  for (const ElfW(Dyn)* entry = _DYNAMIC; entry->d_tag != DT_NULL; ++entry) {
    if (entry->d_tag != DT_NEEDED) continue;
    const char* strings = nullptr;
    for (const ElfW(Dyn)* other = _DYNAMIC; other->d_tag != DT_NULL; ++other)
      if (other->d_tag == DT_STRTAB) strings = reinterpret_cast<const char*>(other->d_un.d_ptr);
    if (strings != nullptr && std::strcmp(strings + entry->d_un.d_val, soname) == 0) return true;
  }
  return false;
}

TEST(AppIndicatorLibrary, OpensTheInstalledLibraryWithEveryFunction) {
  const auto* library = velto::app_indicator_library();
  ASSERT_NE(library, nullptr);
  EXPECT_NE(library->new_with_path, nullptr);
  EXPECT_NE(library->set_title, nullptr);
  EXPECT_NE(library->set_status, nullptr);
  EXPECT_NE(library->set_menu, nullptr);
  EXPECT_NE(library->set_secondary_activate_target, nullptr);
  EXPECT_NE(library->set_icon_full, nullptr);
  // Opened once: the same table every time.
  EXPECT_EQ(velto::app_indicator_library(), library);
}

TEST(AppIndicatorLibrary, IsNotAPackageRequirementOfTheProgram) {
  // A link would make the packages require it, and an update by "dpkg -i" would then fail on a
  // system without it.
  EXPECT_FALSE(linked_against(velto::app_indicator_soname));
}

TEST(AppIndicatorLibrary, AMissingOrIncompleteLibraryGivesNothing) {
  for (const std::string soname : {"libvelto-no-such-indicator.so.1",
                                   // A real library without the indicator's functions.
                                   "libz.so.1"}) {
    EXPECT_FALSE(velto::open_app_indicator_library(soname).has_value()) << soname;
  }
}

}  // namespace
