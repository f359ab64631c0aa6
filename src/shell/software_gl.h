// Whether this machine draws GL in software only, which decides how the web view paints.
//
// The engine's accelerated compositor draws every layer of the page with GL. On a GPU that is
// the cheap path; on a software rasteriser (Mesa's llvmpipe, what a machine without a GPU has)
// it is the dear one: each frame is composited by the CPU pretending to be a GPU, and its
// layer buffers cost tens of megabytes. There the page is better painted without it.
#pragma once

#include <filesystem>

namespace shell {

// True when `dri_directory` holds no GPU render node (renderD*), or when Mesa is told to
// render in software (`libgl_always_software`: the value of LIBGL_ALWAYS_SOFTWARE, or null).
bool software_gl_only(const std::filesystem::path& dri_directory,
                      const char* libgl_always_software);

// The same for this machine: /dev/dri and the environment.
bool software_gl_only();

// The engine's process-wide switch for its accelerated compositor, read by this process and
// inherited by the web processes it starts.
inline constexpr const char* compositing_off_variable = "WEBKIT_DISABLE_COMPOSITING_MODE";

// Decides the painting policy for the whole process: where `software` (GL is software only),
// turns the accelerated compositor off, so that neither this process nor the web process sets
// up GL they never draw with. A value already in the environment is the user's and stays. Runs
// before any web context exists and before other threads read the environment.
void decide_painting_policy(bool software);

}  // namespace shell
