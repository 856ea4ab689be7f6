// The kill shim: a library the kill tests load into the program under test
// (LD_PRELOAD), which counts the program's file-changing calls and kills the
// program, or fails its writes as a full disk does, at the call the test
// chose (kill_control.hpp says how the test steers it).
//
// Counted: opening a file for writing (open, openat, creat, fopen and their
// 64-bit and fortified forms), writing to such a file (write, pwrite, writev,
// pwritev, fwrite), closing it, truncating, syncing (fsync, fdatasync,
// sync_file_range), renames, removals (unlink, unlinkat, remove, rmdir),
// making folders, links and symbolic links, copies between files
// (copy_file_range, sendfile, the FICLONE ioctls) and fallocate. Writes to
// sockets, pipes and the terminal are not: only descriptors opened here for
// writing count. Calls made inside the C library itself never reach the shim,
// which is why remove() and fopen() are counted whole.
//
// The shim acts in one process only, the first to load it with the page's
// file named; it takes itself out of LD_PRELOAD so that the programs the
// program starts (an editor, xdg-open) run as they would.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>

#include "app/tests/kill_anywhere/kill_control.hpp"

namespace {

using quelb::kill_anywhere::KillControl;

KillControl* control = nullptr;
bool acting = false;
// KILL_TRACE=<file> lists every counted call there, for a test's author.
int trace = -1;

// What each descriptor is to the shim: not ours, counted, or one of the
// ignored log's.
enum : std::uint8_t { kUntracked = 0, kTracked = 1, kIgnored = 2 };
constexpr int kMaxFd = 1 << 16;
std::atomic<std::uint8_t> fd_state[kMaxFd];
// The path each counted descriptor was opened with, for the report of the
// call a kill came at.
constexpr int kNamedFds = 4096;
constexpr std::size_t kNameSize = 200;
char fd_names[kNamedFds][kNameSize];

template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
#define REAL(name) static const auto real_##name = real<decltype(&::name)>(#name)

bool ignored_path(const char* path) {
  if (path == nullptr || control == nullptr || control->ignored_prefix[0] == '\0') return false;
  const std::size_t n = strnlen(control->ignored_prefix, sizeof control->ignored_prefix);
  return strncmp(path, control->ignored_prefix, n) == 0;
}

std::uint8_t state_of(int fd) {
  if (fd < 0 || fd >= kMaxFd) return kUntracked;
  return fd_state[fd].load(std::memory_order_relaxed);
}

const char* name_of(int fd) { return fd >= 0 && fd < kNamedFds ? fd_names[fd] : "?"; }

void track(int fd, const char* path) {
  if (fd < 0 || fd >= kMaxFd) return;
  if (fd < kNamedFds) {
    strncpy(fd_names[fd], path != nullptr ? path : "?", kNameSize - 1);
    fd_names[fd][kNameSize - 1] = '\0';
  }
  fd_state[fd].store(ignored_path(path) ? kIgnored : kTracked, std::memory_order_relaxed);
}

void describe(const char* call, const char* first, const char* second) {
  snprintf(control->at_call, sizeof control->at_call, "%s %s%s%s", call, first != nullptr ? first : "",
           second != nullptr ? " -> " : "", second != nullptr ? second : "");
}

enum class Space { Takes, Keeps };

// One file-changing call: counts it, kills the program when it is the chosen
// one, and answers true when it must fail with ENOSPC.
bool count(const char* call, const char* first, const char* second, Space space) {
  if (!acting || control->armed.load(std::memory_order_acquire) == 0) return false;
  if (ignored_path(first)) return false;
  const std::uint64_t n = control->count.fetch_add(1) + 1;
  if (trace >= 0) {
    char line[1024];
    const int size =
        snprintf(line, sizeof line, "%llu %s %s%s%s\n", static_cast<unsigned long long>(n), call,
                 first != nullptr ? first : "", second != nullptr ? " -> " : "", second != nullptr ? second : "");
    static const auto real_write = real<decltype(&::write)>("write");
    if (size > 0) (void)real_write(trace, line, std::min<std::size_t>(static_cast<std::size_t>(size), sizeof line - 1));
  }
  if (n == control->kill_at.load()) {
    describe(call, first, second);
    ::kill(::getpid(), SIGKILL);
  }
  const std::uint64_t full = control->full_from.load();
  if (space == Space::Takes && full != 0 && n >= full) {
    if (control->refused.fetch_add(1) == 0) describe(call, first, second);
    return true;
  }
  return false;
}

bool count_fd(const char* call, int fd, Space space) {
  const std::uint8_t state = state_of(fd);
  if (state != kTracked) return false;
  return count(call, name_of(fd), nullptr, space);
}

bool opens_for_writing(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0; }

// The whole path an *at call names: one relative to a folder's descriptor
// is joined to that folder's path as /proc tells it, so that the ignored
// prefix and the trace see where the call acts.
class AtPath {
 public:
  AtPath(int dirfd, const char* path) {
    text_[0] = '\0';
    if (path == nullptr) return;
    if (path[0] != '/' && dirfd != AT_FDCWD) {
      char link[64];
      snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
      const ssize_t n = ::readlink(link, text_, sizeof text_ - 1);
      if (n > 0) {
        snprintf(text_ + n, sizeof text_ - static_cast<std::size_t>(n), "/%s", path);
        return;
      }
    }
    snprintf(text_, sizeof text_, "%s", path);
  }
  const char* c_str() const { return text_; }

 private:
  char text_[1024];
};

// An open that would make a new file on a full disk: refused. An existing
// file opens, as it does on a full disk.
bool would_create(int dirfd, const char* path, int flags) {
  if ((flags & O_CREAT) == 0) return false;
  struct stat st;
  return ::fstatat(dirfd, path, &st, 0) != 0;
}

int opened(const char* call, int dirfd, const char* path, int flags, int fd_or_refused) {
  (void)call;
  if (fd_or_refused >= 0 && opens_for_writing(flags)) track(fd_or_refused, AtPath(dirfd, path).c_str());
  return fd_or_refused;
}

bool refuse_open(const char* call, int dirfd, const char* path, int flags) {
  if (!opens_for_writing(flags)) return false;
  if (!acting || control->armed.load(std::memory_order_acquire) == 0) return false;
  const AtPath where(dirfd, path);
  if (ignored_path(where.c_str())) return false;
  const bool creates = would_create(dirfd, path, flags);
  return count(call, where.c_str(), nullptr, creates ? Space::Takes : Space::Keeps);
}

int fail_no_space() {
  errno = ENOSPC;
  return -1;
}

mode_t mode_argument(int flags, va_list args) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

__attribute__((constructor)) void start() {
  const char* file = getenv(quelb::kill_anywhere::kControlVariable);
  unsetenv("LD_PRELOAD");
  if (file == nullptr) return;
  const int fd = ::open(file, O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  void* page = ::mmap(nullptr, sizeof(KillControl), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (page == MAP_FAILED) return;
  control = static_cast<KillControl*>(page);
  if (control->magic != KillControl::kMagic) {
    control = nullptr;
    return;
  }
  std::int32_t none = 0;
  acting = control->pid.compare_exchange_strong(none, static_cast<std::int32_t>(::getpid()));
  if (const char* traced = getenv("KILL_TRACE"); acting && traced != nullptr && *traced != '\0') {
    trace = ::open(traced, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }
}

}  // namespace

extern "C" {

#define OPEN_BODY(call, dirfd, path, flags, ...)                     \
  if (refuse_open(call, dirfd, path, flags)) return fail_no_space(); \
  return opened(call, dirfd, path, flags, __VA_ARGS__)

int open(const char* path, int flags, ...) {
  REAL(open);
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  OPEN_BODY("open", AT_FDCWD, path, flags, real_open(path, flags, mode));
}

int open64(const char* path, int flags, ...) {
  REAL(open64);
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  OPEN_BODY("open", AT_FDCWD, path, flags, real_open64(path, flags, mode));
}

int __open_2(const char* path, int flags) {
  REAL(__open_2);
  OPEN_BODY("open", AT_FDCWD, path, flags, real___open_2(path, flags));
}

int __open64_2(const char* path, int flags) {
  REAL(__open64_2);
  OPEN_BODY("open", AT_FDCWD, path, flags, real___open64_2(path, flags));
}

int openat(int dirfd, const char* path, int flags, ...) {
  REAL(openat);
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  OPEN_BODY("openat", dirfd, path, flags, real_openat(dirfd, path, flags, mode));
}

int openat64(int dirfd, const char* path, int flags, ...) {
  REAL(openat64);
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  OPEN_BODY("openat", dirfd, path, flags, real_openat64(dirfd, path, flags, mode));
}

int __openat_2(int dirfd, const char* path, int flags) {
  REAL(__openat_2);
  OPEN_BODY("openat", dirfd, path, flags, real___openat_2(dirfd, path, flags));
}

int __openat64_2(int dirfd, const char* path, int flags) {
  REAL(__openat64_2);
  OPEN_BODY("openat", dirfd, path, flags, real___openat64_2(dirfd, path, flags));
}

int creat(const char* path, mode_t mode) {
  REAL(creat);
  OPEN_BODY("creat", AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, real_creat(path, mode));
}

int creat64(const char* path, mode_t mode) {
  REAL(creat64);
  OPEN_BODY("creat", AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, real_creat64(path, mode));
}

static int stdio_flags(const char* mode) {
  if (mode == nullptr) return 0;
  const bool plus = strchr(mode, '+') != nullptr;
  switch (mode[0]) {
    case 'w': return O_CREAT | O_TRUNC | (plus ? O_RDWR : O_WRONLY);
    case 'a': return O_CREAT | O_APPEND | (plus ? O_RDWR : O_WRONLY);
    case 'r': return plus ? O_RDWR : 0;
    default: return 0;
  }
}

FILE* fopen(const char* path, const char* mode) {
  REAL(fopen);
  const int flags = stdio_flags(mode);
  if (refuse_open("fopen", AT_FDCWD, path, flags)) {
    errno = ENOSPC;
    return nullptr;
  }
  FILE* file = real_fopen(path, mode);
  if (file != nullptr && opens_for_writing(flags)) track(fileno(file), path);
  return file;
}

FILE* fopen64(const char* path, const char* mode) {
  REAL(fopen64);
  const int flags = stdio_flags(mode);
  if (refuse_open("fopen", AT_FDCWD, path, flags)) {
    errno = ENOSPC;
    return nullptr;
  }
  FILE* file = real_fopen64(path, mode);
  if (file != nullptr && opens_for_writing(flags)) track(fileno(file), path);
  return file;
}

size_t fwrite(const void* data, size_t size, size_t items, FILE* file) {
  REAL(fwrite);
  if (count_fd("fwrite", fileno(file), Space::Takes)) {
    errno = ENOSPC;
    return 0;
  }
  return real_fwrite(data, size, items, file);
}

int fclose(FILE* file) {
  REAL(fclose);
  const int fd = fileno(file);
  (void)count_fd("fclose", fd, Space::Keeps);
  if (fd >= 0 && fd < kMaxFd) fd_state[fd].store(kUntracked, std::memory_order_relaxed);
  return real_fclose(file);
}

ssize_t write(int fd, const void* data, size_t size) {
  REAL(write);
  if (count_fd("write", fd, Space::Takes)) return fail_no_space();
  return real_write(fd, data, size);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  REAL(pwrite);
  if (count_fd("pwrite", fd, Space::Takes)) return fail_no_space();
  return real_pwrite(fd, data, size, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off64_t offset) {
  REAL(pwrite64);
  if (count_fd("pwrite", fd, Space::Takes)) return fail_no_space();
  return real_pwrite64(fd, data, size, offset);
}

ssize_t writev(int fd, const struct iovec* iov, int n) {
  REAL(writev);
  if (count_fd("writev", fd, Space::Takes)) return fail_no_space();
  return real_writev(fd, iov, n);
}

ssize_t pwritev(int fd, const struct iovec* iov, int n, off_t offset) {
  REAL(pwritev);
  if (count_fd("pwritev", fd, Space::Takes)) return fail_no_space();
  return real_pwritev(fd, iov, n, offset);
}

ssize_t pwritev2(int fd, const struct iovec* iov, int n, off_t offset, int flags) {
  REAL(pwritev2);
  if (count_fd("pwritev", fd, Space::Takes)) return fail_no_space();
  return real_pwritev2(fd, iov, n, offset, flags);
}

int close(int fd) {
  REAL(close);
  if (state_of(fd) != kUntracked) {
    (void)count_fd("close", fd, Space::Keeps);
    fd_state[fd].store(kUntracked, std::memory_order_relaxed);
  }
  return real_close(fd);
}

int ftruncate(int fd, off_t length) {
  REAL(ftruncate);
  (void)count_fd("ftruncate", fd, Space::Keeps);
  return real_ftruncate(fd, length);
}

int ftruncate64(int fd, off64_t length) {
  REAL(ftruncate64);
  (void)count_fd("ftruncate", fd, Space::Keeps);
  return real_ftruncate64(fd, length);
}

int truncate(const char* path, off_t length) {
  REAL(truncate);
  (void)count("truncate", path, nullptr, Space::Keeps);
  return real_truncate(path, length);
}

int fallocate(int fd, int mode, off_t offset, off_t length) {
  REAL(fallocate);
  if (count_fd("fallocate", fd, Space::Takes)) return fail_no_space();
  return real_fallocate(fd, mode, offset, length);
}

int posix_fallocate(int fd, off_t offset, off_t length) {
  REAL(posix_fallocate);
  if (count_fd("posix_fallocate", fd, Space::Takes)) return ENOSPC;
  return real_posix_fallocate(fd, offset, length);
}

// A sync counts on every descriptor: syncing a folder makes a rename last.
int fsync(int fd) {
  REAL(fsync);
  if (state_of(fd) != kIgnored) (void)count("fsync", name_of(fd), nullptr, Space::Keeps);
  return real_fsync(fd);
}

int fdatasync(int fd) {
  REAL(fdatasync);
  if (state_of(fd) != kIgnored) (void)count("fdatasync", name_of(fd), nullptr, Space::Keeps);
  return real_fdatasync(fd);
}

int sync_file_range(int fd, off64_t offset, off64_t size, unsigned int flags) {
  REAL(sync_file_range);
  (void)count_fd("sync_file_range", fd, Space::Keeps);
  return real_sync_file_range(fd, offset, size, flags);
}

ssize_t copy_file_range(int in, off64_t* in_offset, int out, off64_t* out_offset, size_t size, unsigned int flags) {
  REAL(copy_file_range);
  if (count_fd("copy_file_range", out, Space::Takes)) return fail_no_space();
  return real_copy_file_range(in, in_offset, out, out_offset, size, flags);
}

ssize_t sendfile(int out, int in, off_t* offset, size_t size) {
  REAL(sendfile);
  if (count_fd("sendfile", out, Space::Takes)) return fail_no_space();
  return real_sendfile(out, in, offset, size);
}

ssize_t sendfile64(int out, int in, off64_t* offset, size_t size) {
  REAL(sendfile64);
  if (count_fd("sendfile", out, Space::Takes)) return fail_no_space();
  return real_sendfile64(out, in, offset, size);
}

int ioctl(int fd, unsigned long request, ...) {
  REAL(ioctl);
  va_list args;
  va_start(args, request);
  void* argument = va_arg(args, void*);
  va_end(args);
  if ((request == FICLONE || request == FICLONERANGE) && count_fd("ioctl FICLONE", fd, Space::Takes)) {
    return fail_no_space();
  }
  return real_ioctl(fd, request, argument);
}

int rename(const char* from, const char* to) {
  REAL(rename);
  (void)count("rename", from, to, Space::Keeps);
  return real_rename(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  REAL(renameat);
  (void)count("renameat", AtPath(from_dir, from).c_str(), AtPath(to_dir, to).c_str(), Space::Keeps);
  return real_renameat(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
  REAL(renameat2);
  (void)count("renameat2", AtPath(from_dir, from).c_str(), AtPath(to_dir, to).c_str(), Space::Keeps);
  return real_renameat2(from_dir, from, to_dir, to, flags);
}

int unlink(const char* path) {
  REAL(unlink);
  (void)count("unlink", path, nullptr, Space::Keeps);
  return real_unlink(path);
}

int unlinkat(int dirfd, const char* path, int flags) {
  REAL(unlinkat);
  (void)count("unlinkat", AtPath(dirfd, path).c_str(), nullptr, Space::Keeps);
  return real_unlinkat(dirfd, path, flags);
}

int remove(const char* path) {
  REAL(remove);
  (void)count("remove", path, nullptr, Space::Keeps);
  return real_remove(path);
}

int rmdir(const char* path) {
  REAL(rmdir);
  (void)count("rmdir", path, nullptr, Space::Keeps);
  return real_rmdir(path);
}

int mkdir(const char* path, mode_t mode) {
  REAL(mkdir);
  if (count("mkdir", path, nullptr, Space::Takes)) return fail_no_space();
  return real_mkdir(path, mode);
}

int mkdirat(int dirfd, const char* path, mode_t mode) {
  REAL(mkdirat);
  if (count("mkdirat", AtPath(dirfd, path).c_str(), nullptr, Space::Takes)) return fail_no_space();
  return real_mkdirat(dirfd, path, mode);
}

int link(const char* from, const char* to) {
  REAL(link);
  if (count("link", from, to, Space::Takes)) return fail_no_space();
  return real_link(from, to);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  REAL(linkat);
  if (count("linkat", AtPath(from_dir, from).c_str(), AtPath(to_dir, to).c_str(), Space::Takes)) return fail_no_space();
  return real_linkat(from_dir, from, to_dir, to, flags);
}

int symlink(const char* target, const char* path) {
  REAL(symlink);
  if (count("symlink", path, target, Space::Takes)) return fail_no_space();
  return real_symlink(target, path);
}

int symlinkat(const char* target, int dirfd, const char* path) {
  REAL(symlinkat);
  if (count("symlinkat", AtPath(dirfd, path).c_str(), target, Space::Takes)) return fail_no_space();
  return real_symlinkat(target, dirfd, path);
}

}  // extern "C"
