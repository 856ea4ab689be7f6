#include "base/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace base {

namespace {

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

IoResult<bool> test_file_lock(const std::filesystem::path& file) {
  Fd opened{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)};
  if (opened.fd < 0) return std::unexpected(IoError::last_os_error("failed to open " + file.string()));

  // Byte-range locks of any kind: asking about a write lock over the whole
  // file reports any lock another holder has on any part of it.
  struct flock probe = {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 0;
  if (::fcntl(opened.fd, F_OFD_GETLK, &probe) < 0) {
    return std::unexpected(IoError::last_os_error("failed to test the lock of " + file.string()));
  }
  if (probe.l_type != F_UNLCK) return true;

  // flock locks are a separate kind; they are tested by taking one without
  // waiting and letting it go at once.
  if (::flock(opened.fd, LOCK_EX | LOCK_NB) < 0) {
    if (errno == EWOULDBLOCK) return true;
    return std::unexpected(IoError::last_os_error("failed to test the lock of " + file.string()));
  }
  if (::flock(opened.fd, LOCK_UN) < 0) {
    return std::unexpected(IoError::last_os_error("failed to release the lock of " + file.string()));
  }
  return false;
}

}  // namespace base
