#include "app/platform/shell_open.hpp"

#include "base/process.hpp"

namespace quelb::platform {

base::IoResult<void> XdgOpener::open(std::string_view target) const {
  if (target.starts_with('-')) {
    return base::io_error(base::IoErrorKind::InvalidInput, "refusing to open a target that reads as an option");
  }
  auto program = base::process::find_program(program_);
  if (!program) return std::unexpected(std::move(program.error()));
  const std::string argument(target);
  auto child = base::process::spawn(*program, std::span(&argument, 1));
  if (!child) return std::unexpected(std::move(child.error()));
  // The handler may run for as long as the user keeps it open; only the
  // launcher is waited for, away from the caller.
  base::process::reap_in_background(child->pid);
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
