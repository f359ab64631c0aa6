#include "shell/software_gl.h"

#include <strings.h>

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace shell {
namespace {

// Mesa reads its boolean settings this way: "1", "true", "yes" (any case) mean yes.
bool mesa_true(const char* value) {
  if (value == nullptr) return false;
  for (const char* yes : {"1", "true", "yes"})
    if (strcasecmp(value, yes) == 0) return true;
  return false;
}

}  // namespace

std::filesystem::path first_render_node(const std::filesystem::path& dri_directory) {
  std::filesystem::path first;
  std::error_code error;
  for (std::filesystem::directory_iterator it(dri_directory, error), end; !error && it != end;
       it.increment(error)) {
    const auto& path = it->path();
    // Directory order is arbitrary: the lowest-numbered node is the first the kernel registered.
    if (path.filename().string().starts_with("renderD") && (first.empty() || path < first))
      first = path;
  }
  return first;
}

bool software_gl_only(const std::filesystem::path& dri_directory,
                      const char* libgl_always_software) {
  return mesa_true(libgl_always_software) || first_render_node(dri_directory).empty();
}

bool software_gl_only() {
  return software_gl_only("/dev/dri", std::getenv("LIBGL_ALWAYS_SOFTWARE"));
}

void decide_painting_policy(bool software, const std::filesystem::path& render_node) {
  if (!software) return;
  setenv(compositing_off_variable, "1", /*overwrite=*/0);
  // The engine reads any value but "0" as off. A user who keeps the compositor keeps the rest of
  // the engine's own choices too: the compositor needs its buffers.
  if (std::string_view(std::getenv(compositing_off_variable)) == "0") return;
  setenv(buffer_transport_off_variable, "1", /*overwrite=*/0);
  setenv(render_device_variable, render_node.empty() ? no_render_device : render_node.c_str(),
         /*overwrite=*/0);
}

}  // namespace shell
