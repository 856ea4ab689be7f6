/*
 * Opens the path, checks the open descriptor, then reads to the end of the file. The reported size
 * serves only for an early refusal and the first buffer; the bytes actually read decide the
 * result, as the file may grow or shrink meanwhile. UniqueFd closes the descriptor on every
 * return.
 */
#include "base/whole_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "base/unique_fd.hpp"

namespace base {

namespace {

// `size` is text because it may be an exact number or "more than 64".
std::unexpected<IoError> too_large(const std::filesystem::path& path, std::string_view size, std::uint64_t max_size) {
  return io_error(IoErrorKind::InvalidData,
                  fmt::format("{}: the file is too large ({} bytes, at most {})", path.string(), size, max_size));
}

}  // namespace

IoResult<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_size) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return std::unexpected(IoError::from_errno(errno, fmt::format("open {}", path.string())));
  struct stat status{};
  if (::fstat(fd.get(), &status) != 0) {
    return std::unexpected(IoError::from_errno(errno, fmt::format("metadata {}", path.string())));
  }
  if (!S_ISREG(status.st_mode)) {
    return io_error(IoErrorKind::InvalidInput, fmt::format("{}: not a regular file", path.string()));
  }
  const auto size = static_cast<std::uint64_t>(status.st_size);
  if (size > max_size) return too_large(path, std::to_string(size), max_size);
  std::string bytes;
  // The spare byte lets an unchanged file reach its end without growing the buffer: for 5 bytes,
  // the second read asks for one and gets 0.
  bytes.resize(static_cast<std::size_t>(size) + 1);
  std::size_t filled = 0;
  for (;;) {
    // One byte past the limit tells a file that grew too large.
    if (filled == bytes.size()) {
      if (bytes.size() > max_size) return too_large(path, fmt::format("more than {}", max_size), max_size);
      bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(max_size + 1, bytes.size() * 2 + 4096)));
    }
    const ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      // An interrupted read delivered nothing, so the same request is repeated.
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno, fmt::format("read {}", path.string())));
    }
    // The buffer has room here, so 0 means end of file, not an empty request.
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > max_size) return too_large(path, fmt::format("more than {}", max_size), max_size);
  bytes.resize(filled);
  return bytes;
}

}  // namespace base
