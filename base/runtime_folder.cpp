/*
 * Yields a folder path or an error. An absolute XDG_RUNTIME_DIR is returned as it stands;
 * otherwise a per-user folder is made under the temp folder and must pass a chain of checks on
 * type, owner and mode. The first check that fails gives the error.
 */
#include "base/runtime_folder.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace base {
namespace fs = std::filesystem;

namespace {

// Unset, empty and relative values all come back as an empty path, so callers test only empty().
fs::path absolute_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return {};
  return value;
}

std::unexpected<IoError> not_private(const fs::path& folder, std::string_view what) {
  return io_error(IoErrorKind::Other,
                  fmt::format("the lock folder {} {}; it must be a folder of this user that no one else may enter "
                              "(remove it, or set XDG_RUNTIME_DIR)",
                              folder.string(), what));
}

}  // namespace

IoResult<fs::path> user_runtime_folder() {
  if (fs::path runtime = absolute_variable("XDG_RUNTIME_DIR"); !runtime.empty()) return runtime;

  fs::path temp = absolute_variable("TMPDIR");
  if (temp.empty()) temp = "/tmp";
  const uid_t uid = ::geteuid();
  fs::path folder = temp / fmt::format("quelb-{}", uid);
  // EEXIST is the usual outcome after the first run and falls through to the checks below.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(IoError::last_os_error(fmt::format("creating the lock folder {}", folder.string())));
  }
  // Whoever made it first decides what it is, so judge what is there now; in a
  // shared sticky folder no one else can replace it once it is ours.
  struct stat st{};
  // lstat looks at the entry itself; stat would follow a link, and the S_ISLNK test could never
  // match.
  if (::lstat(folder.c_str(), &st) != 0) {
    return std::unexpected(IoError::last_os_error(fmt::format("checking the lock folder {}", folder.string())));
  }
  if (S_ISLNK(st.st_mode)) return not_private(folder, "is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return not_private(folder, "is not a folder");
  if (st.st_uid != uid) return not_private(folder, fmt::format("belongs to user {}", st.st_uid));
  // 077 masks the group and other bits: 0750 leaves 050 and is refused, 0700 leaves 0.
  if ((st.st_mode & 077) != 0) {
    return not_private(folder, fmt::format("is open to others (mode {:o})", st.st_mode & 07777));
  }
  return folder;
}

}  // namespace base
