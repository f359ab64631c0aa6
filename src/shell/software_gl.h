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

// The first GPU render node in `dri_directory` ("/dev/dri/renderD128"), or empty when it has
// none.
std::filesystem::path first_render_node(const std::filesystem::path& dri_directory);

// The engine's process-wide switch for its accelerated compositor, read by this process and
// inherited by the web processes it starts.
inline constexpr const char* compositing_off_variable = "WEBKIT_DISABLE_COMPOSITING_MODE";
// The engine's switch for handing the web process's frames to this process as DMA-BUF or
// shared-memory buffers, which only its accelerated compositor draws into.
inline constexpr const char* buffer_transport_off_variable = "WEBKIT_DISABLE_DMABUF_RENDERER";
// The GPU the web process is told to allocate its buffers on. Left to the engine, this process
// opens an EGL display (and loads the GL driver) only to ask which render node that is.
inline constexpr const char* render_device_variable = "WEBKIT_WEB_RENDER_DEVICE_FILE";
// What the web process is told where there is no render node at all: a path that matches no
// device, which the engine treats as no device, the same as its own finding would be.
inline constexpr const char* no_render_device = "/dev/dri/none";

// Decides the painting policy for the whole process: where `software` (GL is software only),
// turns the accelerated compositor off, so that neither this process nor the web process sets
// up GL they never draw with; with it go the frame buffers handed to this process and the GL
// display this process would open to choose a render node (`render_node`, empty for none: the
// web process still draws WebGL with its own GL). A value already in the environment is the
// user's and stays; a user who keeps the compositor keeps the engine's buffers too. Runs before any
// web context exists and before other threads read the environment.
void decide_painting_policy(bool software, const std::filesystem::path& render_node);

}  // namespace shell
