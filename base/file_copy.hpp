#pragma once
// Copying one regular file with its mode and its access and modification
// times, as fast as the file system allows: a reflink (FICLONE) shares the
// blocks outright, copy_file_range copies inside the kernel, and plain reads
// and writes serve where neither works (across file systems on old kernels).
// Links are never followed, on either side.

#include <sys/stat.h>

#include <filesystem>

#include "base/io_error.hpp"
#include "base/unique_fd.hpp"

namespace base {

struct OpenedFile {
  UniqueFd fd;
  struct stat status;
};

// Opens a regular file for reading: a link is not followed (ELOOP), and
// anything but a regular file is refused with InvalidInput, a FIFO without
// waiting for a writer.
IoResult<OpenedFile> open_regular_file(const std::filesystem::path& path);

// Copies `from` to `to`, replacing a file already at `to`. `from` must be a
// regular file (InvalidInput otherwise; a FIFO is never opened for a wait) and
// neither path may be a symbolic link. A failure may leave a partial `to`.
IoResult<void> copy_regular_file(const std::filesystem::path& from, const std::filesystem::path& to);
// The same into the folder already open as `to_folder` (a path-only
// descriptor will do), under the name `to_name`, so that nothing on the way
// to the folder is looked up again; `shown_to` names the copy in messages.
IoResult<void> copy_regular_file_at(const std::filesystem::path& from, int to_folder,
                                    const std::filesystem::path& to_name, const std::filesystem::path& shown_to);

}  // namespace base
