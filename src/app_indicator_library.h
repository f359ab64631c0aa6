// libayatana-appindicator3, opened when the status icon is first wanted rather than linked. The
// packages recommend it instead of depending on it: an update installed with "dpkg -i" or
// "rpm -U" adds no package, so a release that needed a library the installed one did not would
// fail to install. Without it, the program runs as on a desktop whose panel shows no icons.
#pragma once

#include <libayatana-appindicator/app-indicator.h>

#include <optional>
#include <string>

namespace velto {

inline constexpr const char* app_indicator_soname = "libayatana-appindicator3.so.1";

// The library's functions that the status icon calls.
struct AppIndicatorLibrary {
  decltype(&app_indicator_new_with_path) new_with_path;
  decltype(&app_indicator_set_title) set_title;
  decltype(&app_indicator_set_status) set_status;
  decltype(&app_indicator_set_menu) set_menu;
  decltype(&app_indicator_set_secondary_activate_target) set_secondary_activate_target;
  decltype(&app_indicator_set_icon_full) set_icon_full;
};

// Opens `soname` and finds the functions, or nothing where it is missing or lacks one. An opened
// library stays loaded for the life of the process: it registers GObject types.
std::optional<AppIndicatorLibrary> open_app_indicator_library(const std::string& soname);

// The installed library, opened once (event-loop thread); null where it is not installed.
const AppIndicatorLibrary* app_indicator_library();

}  // namespace velto
