#pragma once
// Used only by the test servers in this folder: a TCP listener on 127.0.0.1
// with a port chosen by the system that serves each connection on a thread of
// its own. Dropping it stops accepting, shuts down every open connection (so
// blocked reads end) and waits for the threads.

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace base::testing {

class LoopbackListener {
 public:
  // `serve` gets each accepted socket; the listener closes it afterwards.
  explicit LoopbackListener(std::function<void(int fd)> serve);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int port() const { return port_; }

  // Another socket a connection opened, shut down with the rest on stop.
  void track(int fd);
  // Closes a tracked socket.
  void close(int fd);

 private:
  void accept_loop();

  std::function<void(int)> serve_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  bool stopping_ = false;
  std::vector<int> sockets_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// A connected socket to 127.0.0.1:`port`, or -1.
int connect_loopback(int port);

}  // namespace base::testing
