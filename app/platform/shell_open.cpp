#include "app/platform/shell_open.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace quelb::platform {

base::IoResult<void> XdgOpener::open(std::string_view target) const {
  if (target.starts_with('-')) {
    return base::io_error(base::IoErrorKind::InvalidInput, "refusing to open a target that reads as an option");
  }
  std::string program = program_;
  std::string argument(target);
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  const int failed = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (failed != 0) return std::unexpected(base::IoError::from_errno(failed, "failed to start " + program_));
  // The handler may run for as long as the user keeps it open; only the
  // launcher is waited for, away from the caller.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

base::IoResult<void> RecordingOpener::open(std::string_view target) const {
  std::lock_guard lock(mutex_);
  opened_.emplace_back(target);
  if (error_) return std::unexpected(*error_);
  return {};
}

void RecordingOpener::fail_with(std::optional<base::IoError> error) {
  std::lock_guard lock(mutex_);
  error_ = std::move(error);
}

std::vector<std::string> RecordingOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

}  // namespace quelb::platform
