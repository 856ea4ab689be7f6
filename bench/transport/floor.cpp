#include "bench/transport/floor.hpp"

#include <linux/futex.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/tasks.hpp"

namespace bench::transport_floor {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "floor: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

// Both ends of one TCP connection on 127.0.0.1, without Nagle's delay, as the
// client and the server set theirs.
struct TcpPair {
  int a = -1, b = -1;

  TcpPair() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) fail("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("bind");
    if (::listen(listener, 1) != 0) fail("listen");
    if (::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) fail("getsockname");
    a = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (a < 0 || ::connect(a, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("connect");
    b = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (b < 0) fail("accept");
    ::close(listener);
    const int on = 1;
    ::setsockopt(a, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(b, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  ~TcpPair() {
    ::close(a);
    ::close(b);
  }
  TcpPair(const TcpPair&) = delete;
  TcpPair& operator=(const TcpPair&) = delete;
};

void send_byte(int fd) {
  const char byte = 1;
  while (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1) {
    if (errno != EINTR) fail("send");
  }
}

// Blocks in recv until the byte comes, or spins on it without sleeping.
enum class Wait { Sleep, Spin };

// One turn of a spinning wait, as the server's thread and the pool's worker
// take theirs: now and then the processor goes to any thread waiting for it,
// which may be the one that brings what this one waits for.
void spin_turn(unsigned& spins) {
  base::tasks::spin_pause();
  if (++spins % 16 == 0) std::this_thread::yield();
}

void receive_byte(int fd, Wait wait) {
  char byte = 0;
  for (unsigned spins = 0;;) {
    const ssize_t got = ::recv(fd, &byte, 1, wait == Wait::Spin ? MSG_DONTWAIT : 0);
    if (got == 1) return;
    if (got == 0) fail("recv: the other end closed");
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      spin_turn(spins);
    } else if (errno != EINTR) {
      fail("recv");
    }
  }
}

// A turn word that two threads pass between them: set to `value` and wake the
// other, or wait until it shows `value`. The raw futex, as under the pool's
// condition variable, without the spinning that std::atomic::wait adds first.
class Turn {
 public:
  void pass(std::uint32_t value, Wait wait) {
    word_.store(value, std::memory_order_release);
    if (wait == Wait::Sleep) {
      ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }
  }
  void await(std::uint32_t value, Wait wait) {
    for (unsigned spins = 0;;) {
      const std::uint32_t seen = word_.load(std::memory_order_acquire);
      if (seen == value) return;
      if (wait == Wait::Spin) {
        spin_turn(spins);
      } else {
        ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word_), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
      }
    }
  }

 private:
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
  std::atomic<std::uint32_t> word_{0};
};

constexpr std::size_t kWarmUpShare = 50;  // one round trip in this many, before the timed ones

std::size_t warm_up(std::size_t count) { return count / kWarmUpShare; }

// Runs `count` timed round trips after a warm-up; `go` makes one round trip
// from the client's side, and the other threads answer as many.
template <class Go>
std::vector<double> time_round_trips(std::size_t count, Go&& go) {
  std::vector<double> latencies;
  latencies.reserve(count);
  for (std::size_t i = 0; i < warm_up(count); ++i) go();
  for (std::size_t i = 0; i < count; ++i) {
    const auto start = Clock::now();
    go();
    latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return latencies;
}

std::vector<double> tcp(std::size_t count) {
  TcpPair pair;
  std::jthread echo([&] {
    for (std::size_t i = 0; i < warm_up(count) + count; ++i) {
      receive_byte(pair.b, Wait::Sleep);
      send_byte(pair.b);
    }
  });
  return time_round_trips(count, [&] {
    send_byte(pair.a);
    receive_byte(pair.a, Wait::Sleep);
  });
}

std::vector<double> futex(std::size_t count) {
  Turn turn;
  std::jthread echo([&] {
    for (std::size_t i = 0; i < warm_up(count) + count; ++i) {
      turn.await(1, Wait::Sleep);
      turn.pass(0, Wait::Sleep);
    }
  });
  return time_round_trips(count, [&] {
    turn.pass(1, Wait::Sleep);
    turn.await(0, Wait::Sleep);
  });
}

// The client blocks in recv as a browser's socket would; the server's thread
// and the worker sleep or spin as `wait` says.
std::vector<double> call(std::size_t count, Wait wait) {
  TcpPair pair;
  Turn job;
  std::jthread worker([&] {
    for (std::size_t i = 0; i < warm_up(count) + count; ++i) {
      job.await(1, wait);
      job.pass(2, wait);
    }
  });
  std::jthread server([&] {
    for (std::size_t i = 0; i < warm_up(count) + count; ++i) {
      receive_byte(pair.b, wait);
      job.pass(1, wait);
      job.await(2, wait);
      send_byte(pair.b);
    }
  });
  return time_round_trips(count, [&] {
    send_byte(pair.a);
    receive_byte(pair.a, Wait::Sleep);
  });
}

}  // namespace

std::string_view name(Shape shape) {
  switch (shape) {
    case Shape::Tcp: return "floor tcp ping-pong";
    case Shape::Futex: return "floor futex ping-pong";
    case Shape::CallAsleep: return "floor call, all asleep";
    case Shape::CallServerAwake: return "floor call, server awake";
  }
  return "";
}

std::vector<double> round_trips(Shape shape, std::size_t count) {
  switch (shape) {
    case Shape::Tcp: return tcp(count);
    case Shape::Futex: return futex(count);
    case Shape::CallAsleep: return call(count, Wait::Sleep);
    case Shape::CallServerAwake: return call(count, Wait::Spin);
  }
  return {};
}

}  // namespace bench::transport_floor
