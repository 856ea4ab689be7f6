// A slowdown planted under a benchmark, for the test that `make bench-compare`
// catches one (scripts/tests/bench-compare-planted-test.sh): preloaded into a
// benchmark (LD_PRELOAD), it sleeps for a microsecond before each message the
// process sends on a socket, through send or sendmsg, which Asio's writes use.
// A sleep that short still hands the processor back and waits for a wake-up.

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <ctime>

namespace {

void pause() {
  const timespec microsecond{0, 1000};
  ::nanosleep(&microsecond, nullptr);
}

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" ssize_t send(int fd, const void* buffer, size_t size, int flags) {
  static const auto real = next<ssize_t (*)(int, const void*, size_t, int)>("send");
  pause();
  return real(fd, buffer, size, flags);
}

extern "C" ssize_t sendmsg(int fd, const struct msghdr* message, int flags) {
  static const auto real = next<ssize_t (*)(int, const struct msghdr*, int)>("sendmsg");
  pause();
  return real(fd, message, flags);
}
