#pragma once
// An HTTP proxy on 127.0.0.1 inside the test process that only tunnels: it
// answers "CONNECT host:port" with "200 Connection established" (and a header
// of its own, as real proxies do), then relays bytes both ways until either
// side closes. Every CONNECT target is recorded.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace base::testing {

class ConnectProxy {
 public:
  ConnectProxy();
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  // "http://127.0.0.1:<port>", the form a client's proxy setting takes.
  std::string url() const;
  // The "host:port" of every CONNECT request, in arrival order.
  std::vector<std::string> tunnels() const;

 private:
  void accept_loop();
  void serve(int client);

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> tunnels_;
  std::vector<int> sockets_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace base::testing
