#pragma once
// Whether the window's pages are drawn by a graphics processor. Without one
// (a virtual machine, a remote desktop, a server with Xvfb) OpenGL is drawn
// by the processor itself (Mesa's llvmpipe), and a web view that composites
// its pages through OpenGL spends far more of the processor on a page than
// one that paints it directly: the window then paints directly.

#include <filesystem>

namespace quelb::platform {

// A graphics processor the user's programs may draw with: a DRM render node
// ("renderD128" and on) in `dri_folder` that this user may open for reading
// and writing. A machine without one draws OpenGL in software.
bool has_render_node(const std::filesystem::path& dri_folder = "/dev/dri");

// has_render_node(), unless the environment asks OpenGL to draw in software
// (LIBGL_ALWAYS_SOFTWARE set to anything but "0" or "false").
bool draws_with_gpu();

}  // namespace quelb::platform
