#include "core/io/writer_lock.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace brumo_vpm::io {

namespace fs = std::filesystem;
using base::IoError;
using base::IoErrorKind;

namespace {

struct flock whole_file(short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end, however far the file grows
  return lock;
}

}  // namespace

base::IoResult<void> hold_writer_lock(int fd, const fs::path& path) {
  struct flock lock = whole_file(F_WRLCK);
  // A file system without such locks writes the file all the same; the sweep
  // then still sees the writer's open file (leftover_files.hpp).
  while (::fcntl(fd, F_OFD_SETLKW, &lock) != 0 && errno == EINTR) {
  }
  // A sweep that took its lock between our create and our lock saw no writer
  // and removed the file: the name may even stand for another file by now.
  struct stat opened = {};
  struct stat named = {};
  if (::fstat(fd, &opened) != 0)
    return std::unexpected(IoError::from_errno(errno, fmt::format("metadata {}", path.string())));
  if (::stat(path.c_str(), &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
    return base::io_error(IoErrorKind::AlreadyExists,
                          fmt::format("create {}: the file was removed as it was created", path.string()));
  }
  return {};
}

namespace {

base::IoResult<bool> try_lock(int fd, const fs::path& path, short type) {
  struct flock lock = whole_file(type);
  for (;;) {
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
    if (errno == EAGAIN || errno == EACCES) return false;
    if (errno != EINTR) return std::unexpected(IoError::from_errno(errno, fmt::format("lock {}", path.string())));
  }
}

}  // namespace

base::IoResult<bool> try_sweeper_lock(int fd, const fs::path& path) { return try_lock(fd, path, F_RDLCK); }

base::IoResult<bool> try_exclusive_lock(int fd, const fs::path& path) { return try_lock(fd, path, F_WRLCK); }

}  // namespace brumo_vpm::io
