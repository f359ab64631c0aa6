/*
 * Fills a table of typed function pointers from a shared library at run time, all or nothing, and
 * keeps the outcome for later callers.
 */
#include "app_indicator_library.h"

#include <dlfcn.h>

namespace velto {

namespace {

template <typename Function>
bool find(void* handle, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(handle, name));
  return function != nullptr;
}

}  // namespace

std::optional<AppIndicatorLibrary> open_app_indicator_library(const std::string& soname) {
  void* handle = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return std::nullopt;
  AppIndicatorLibrary library{};
  // The chain stops at the first name not found, and a table with null fields is never returned.
  bool complete = find(handle, "app_indicator_new_with_path", library.new_with_path) &&
                  find(handle, "app_indicator_set_title", library.set_title) &&
                  find(handle, "app_indicator_set_status", library.set_status) &&
                  find(handle, "app_indicator_set_menu", library.set_menu) &&
                  find(handle, "app_indicator_set_secondary_activate_target",
                       library.set_secondary_activate_target) &&
                  find(handle, "app_indicator_set_icon_full", library.set_icon_full);
  if (!complete) {
    dlclose(handle);
    return std::nullopt;
  }
  // The handle is not kept, and with no dlclose on this path the pointers stay valid.
  return library;
}

const AppIndicatorLibrary* app_indicator_library() {
  // Initialised once, so a failed open is remembered too: later calls return null without trying
  // again.
  static const std::optional<AppIndicatorLibrary> library =
      open_app_indicator_library(app_indicator_soname);
  return library ? &*library : nullptr;
}

}  // namespace velto
