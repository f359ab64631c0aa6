// The names by which a program's page and the shell find each other. The program chooses them
// (the shell knows no program's names): they are part of its page's interface.
#pragma once

#include <string>
#include <string_view>

namespace shell {

// Each name is text that lives as long as the program (a literal).
struct PageNames {
  std::string_view scheme;                 // of the asset origin "<scheme>://localhost"
  std::string_view bridge_handler;         // the script message handler the bridge answers
  std::string_view first_frame_handler;    // the one a document reports its first frame to
  std::string_view host_object;            // the window property that holds the bridge
  std::string_view drag_region_attribute;  // a left press on an element with it moves the window
};

// "<scheme>://localhost".
inline std::string asset_origin(const PageNames& names) {
  return std::string(names.scheme) + "://localhost";
}

}  // namespace shell
