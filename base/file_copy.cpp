/*
 * Copies one regular file between two descriptors, trying the cheapest way first and moving on to
 * a slower one only while no byte has been copied. copy_regular_file_at has open_regular_file
 * check the source, creates the target, lets copy_content move the bytes and then sets mode and
 * times on the finished copy. The ways of copying share the descriptors' file offsets, which is
 * why the point of falling back matters.
 */
#include "base/file_copy.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "base/descriptor_io.hpp"
#include "base/unique_fd.hpp"

namespace base {

namespace fs = std::filesystem;

namespace {

// The caller passes errno by value, so it is read before the formatting here can change it.
std::unexpected<IoError> failure(int error, std::string_view what, const fs::path& path) {
  return std::unexpected(IoError::from_errno(error, fmt::format("{} {}", what, path.string())));
}

// Errors that say "this way of copying does not work here", not "the copy failed".
bool unsupported_here(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTTY ||
         error == EBADF || error == EPERM;
}

IoResult<void> read_write(int in, int out, const fs::path& from, const fs::path& to) {
  std::vector<char> buffer(std::size_t{256} << 10);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure(errno, "read", from);
    }
    if (n == 0) return {};
    if (const int error = write_all(out, std::string_view(buffer.data(), static_cast<std::size_t>(n))); error != 0) {
      return failure(error, "write", to);
    }
  }
}

IoResult<void> copy_content(int in, int out, const fs::path& from, const fs::path& to) {
  // Whatever makes the clone fail, the loop below takes over, so its errno is not looked at.
  if (::ioctl(out, FICLONE, in) == 0) return {};
  bool first = true;
  for (;;) {
    // Null offsets make the kernel use and advance the descriptors' own positions, so each round
    // goes on where the last stopped. One call asks for at most 1 GiB.
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Nothing has moved yet, so both offsets are still at the start.
      if (first && unsupported_here(errno)) break;
      return failure(errno, "copy", from);
    }
    if (n == 0) return {};
    first = false;
  }
  return read_write(in, out, from, to);
}

}  // namespace

IoResult<OpenedFile> open_regular_file(const fs::path& path) {
  // Non-blocking, so that opening a FIFO cannot hang; a regular file ignores it.
  OpenedFile file{UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)), {}};
  if (!file.fd.valid()) return failure(errno, "open", path);
  // Asks the open descriptor, not the path, so the type checked is that of the file that will be
  // read.
  if (::fstat(file.fd.get(), &file.status) != 0) return failure(errno, "metadata", path);
  if (!S_ISREG(file.status.st_mode)) {
    return io_error(IoErrorKind::InvalidInput, fmt::format("read {}: not a regular file", path.string()));
  }
  return file;
}

IoResult<void> copy_regular_file(const fs::path& from, const fs::path& to) {
  return copy_regular_file_at(from, AT_FDCWD, to, to);
}

IoResult<void> copy_regular_file_at(const fs::path& from, int to_folder, const fs::path& to_name,
                                    const fs::path& shown_to) {
  auto opened = open_regular_file(from);
  if (!opened) return std::unexpected(opened.error());
  const UniqueFd& in = opened->fd;
  const struct stat& st = opened->status;
  UniqueFd out(::openat(to_folder, to_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (out.get() < 0) return failure(errno, "create", shown_to);
  if (auto r = copy_content(in.get(), out.get(), from, shown_to); !r) return r;
  // Set explicitly because the umask does not apply to fchmod; the mask drops the file type, so
  // 0100644 gives 0644.
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) return failure(errno, "set the mode of", shown_to);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  // Comes after the content, since writing would move the modification time again.
  if (::futimens(out.get(), times) != 0) return failure(errno, "set the times of", shown_to);
  if (int error = out.close(); error != 0) return failure(error, "close", shown_to);
  return {};
}

}  // namespace base
