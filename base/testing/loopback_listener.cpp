/*
 * Accepts connections on one thread and serves each on another, with mutex_ guarding the stop
 * flag, the open sockets and the worker threads. Stopping keeps a fixed order: once the acceptor
 * is joined no worker can be added, so the shutdown and the joins that follow reach them all.
 */
#include "base/testing/loopback_listener.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace base::testing {

LoopbackListener::LoopbackListener(std::function<void(int fd)> serve) : serve_(std::move(serve)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 128) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("bind or listen failed");
  }
  // Port 0 let the system choose, so the real port must be asked for.
  socklen_t length = sizeof address;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackListener::~LoopbackListener() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
    workers = std::move(workers_);
  }
  // Joined without the lock, because each worker needs mutex_ in close() to finish.
  for (auto& worker : workers) worker.join();
}

void LoopbackListener::track(int fd) {
  std::lock_guard lock(mutex_);
  sockets_.push_back(fd);
  // The destructor may already have gone through sockets_, so a late socket is shut down here.
  if (stopping_) ::shutdown(fd, SHUT_RDWR);
}

void LoopbackListener::close(int fd) {
  // Closing and erasing share one lock: the system may reuse the number at once, and the
  // destructor could otherwise shut down an unrelated descriptor.
  std::lock_guard lock(mutex_);
  ::close(fd);
  sockets_.erase(std::remove(sockets_.begin(), sockets_.end(), fd), sockets_.end());
}

void LoopbackListener::accept_loop() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    sockets_.push_back(fd);
    workers_.emplace_back([this, fd] {
      serve_(fd);
      close(fd);
    });
  }
}

int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace base::testing
