// Holds a lock on a file for the lock-probe tests, as another process would:
//   quelb_lock_holder <ofd|posix|flock> <file>
// prints "locked" once the lock is taken and keeps it until its standard input
// is closed.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const int fd = ::open(argv[2], O_RDWR | O_CLOEXEC);
  if (fd < 0) return 3;
  const char* kind = argv[1];
  int locked = -1;
  if (std::strcmp(kind, "flock") == 0) {
    locked = ::flock(fd, LOCK_EX);
  } else {
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;  // one byte is enough to count as held
    locked = ::fcntl(fd, std::strcmp(kind, "ofd") == 0 ? F_OFD_SETLKW : F_SETLKW, &lock);
  }
  if (locked != 0) return 4;
  std::printf("locked\n");
  std::fflush(stdout);
  char byte;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  return 0;
}
