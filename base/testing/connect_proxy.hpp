#pragma once
// An HTTP proxy on 127.0.0.1 inside the test process that only tunnels: it
// answers "CONNECT host:port" with "200 Connection established" (and a header
// of its own, as real proxies do), then relays bytes both ways until either
// side closes. Every CONNECT target is recorded.

#include <mutex>
#include <string>
#include <vector>

#include "base/testing/loopback_listener.hpp"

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
  void serve(int client);

  mutable std::mutex mutex_;
  std::vector<std::string> tunnels_;
  LoopbackListener listener_;  // last: its threads use the members above
};

}  // namespace base::testing
