#pragma once
// Opening a file, a folder or a URL with the user's default handler: a folder
// in the file manager, a file with its program, a web address in the browser.
// The commands that open things take the opener from the shared states, so
// tests put a recording one in its place.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/io_error.hpp"

namespace quelb::platform {

class ShellOpener {
 public:
  virtual ~ShellOpener() = default;
  // Hands `target` (a path or a URL) to the default handler without waiting
  // for the program that shows it.
  virtual base::IoResult<void> open(std::string_view target) const = 0;
};

// Runs `xdg-open <target>` (found in PATH) as base::process::spawn starts a
// program: with an argument vector, never through a shell, and with none of
// this program's descriptors; and reaps it in the background. A target that starts with "-" would read as an
// option and is refused.
class XdgOpener final : public ShellOpener {
 public:
  explicit XdgOpener(std::string program = "xdg-open") : program_(std::move(program)) {}
  base::IoResult<void> open(std::string_view target) const override;

 private:
  std::string program_;
};

// Records every target; answers success, or the error set with fail_with.
class RecordingOpener final : public ShellOpener {
 public:
  base::IoResult<void> open(std::string_view target) const override;
  void fail_with(std::optional<base::IoError> error);
  std::vector<std::string> opened() const;

 private:
  mutable std::mutex mutex_;
  mutable std::vector<std::string> opened_;
  std::optional<base::IoError> error_;
};

}  // namespace quelb::platform
