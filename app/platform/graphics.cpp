/*
 * Decides whether OpenGL has hardware to draw with: the environment can say no first, then the
 * device folder is searched for a usable render node.
 */
#include "app/platform/graphics.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace quelb::platform {

bool has_render_node(const std::filesystem::path& dri_folder) {
  std::error_code error;
  // A missing folder sets error, which ends the loop and gives false.
  for (std::filesystem::directory_iterator it(dri_folder, error), end; !error && it != end; it.increment(error)) {
    if (!it->path().filename().native().starts_with("renderD")) continue;
    if (::access(it->path().c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

bool draws_with_gpu() {
  const char* software = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  if (software != nullptr && std::string_view(software) != "0" && std::string_view(software) != "false") return false;
  return has_render_node();
}

}  // namespace quelb::platform
