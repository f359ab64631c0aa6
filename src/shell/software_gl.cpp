#include "shell/software_gl.h"

#include <strings.h>

#include <cstdlib>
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

bool has_render_node(const std::filesystem::path& dri_directory) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(dri_directory, error), end; !error && it != end;
       it.increment(error))
    if (it->path().filename().string().starts_with("renderD")) return true;
  return false;
}

}  // namespace

bool software_gl_only(const std::filesystem::path& dri_directory,
                      const char* libgl_always_software) {
  return mesa_true(libgl_always_software) || !has_render_node(dri_directory);
}

bool software_gl_only() {
  return software_gl_only("/dev/dri", std::getenv("LIBGL_ALWAYS_SOFTWARE"));
}

void decide_painting_policy(bool software) {
  if (software) setenv(compositing_off_variable, "1", /*overwrite=*/0);
}

}  // namespace shell
