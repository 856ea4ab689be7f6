/*
 * Finds the user's home folder, asking the environment first and the account database only when
 * that gives no absolute path.
 */
#include "app/platform/home_folder.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace quelb::platform {

namespace fs = std::filesystem;

base::IoResult<fs::path> home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return fs::path(home);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 even when no entry matches, so found is checked too.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return fs::path(found->pw_dir);
  }
  return base::io_error(base::IoErrorKind::NotFound, "Failed to get home directory");
}

}  // namespace quelb::platform
