/*
 * An HTTP CONNECT proxy for tests, listening on 127.0.0.1. For a connection, serve reads the
 * request head, records the target and connects to it, then answers 200 and hands both sockets to
 * relay, or answers 502 when there is no server connection. The recorded targets are guarded by
 * mutex_.
 */
#include "base/testing/connect_proxy.hpp"

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include <poll.h>
#include <sys/socket.h>

#include "base/descriptor_io.hpp"

namespace base::testing {
namespace {

// Copies bytes both ways; a side that ends its sending has that passed on.
void relay(int a, int b) {
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  bool open[2] = {true, true};
  char buffer[16384];
  while (open[0] || open[1]) {
    for (int i = 0; i < 2; ++i) fds[i].events = open[i] ? POLLIN : 0;
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (!open[i] || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      int other = fds[1 - i].fd;
      // End of stream or a failed send closes just this direction, so a reply can still flow after
      // the request side has finished. A receive error ends both.
      if (n <= 0 || !send_all(other, std::string_view(buffer, static_cast<std::size_t>(n)))) {
        open[i] = false;
        ::shutdown(other, SHUT_WR);
        if (n < 0) return;
      }
    }
  }
}

}  // namespace

ConnectProxy::ConnectProxy() : listener_([this](int fd) { serve(fd); }) {}

ConnectProxy::~ConnectProxy() = default;

std::string ConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(listener_.port()); }

std::vector<std::string> ConnectProxy::tunnels() const {
  std::lock_guard lock(mutex_);
  return tunnels_;
}

void ConnectProxy::serve(int client) {
  std::string head;
  char buffer[4096];
  std::size_t end;
  // Stops at the blank line, at 64 KiB or when the client ends; without a blank line, end stays
  // npos and the answer is 502.
  while ((end = head.find("\r\n\r\n")) == std::string::npos && head.size() < 65536) {
    ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  int server = -1;
  if (end != std::string::npos && head.starts_with("CONNECT ")) {
    std::string_view line(head.data(), head.find("\r\n"));
    std::string_view target = line.substr(8, line.find(' ', 8) - 8);
    {
      std::lock_guard lock(mutex_);
      // Recorded before the address check, so tunnels() lists refused targets too.
      tunnels_.emplace_back(target);
    }
    // Only this machine is reachable through the proxy.
    std::size_t colon = target.rfind(':');
    if (colon != std::string_view::npos && target.substr(0, colon) == "127.0.0.1") {
      server = connect_loopback(std::atoi(std::string(target.substr(colon + 1)).c_str()));
    }
  }
  if (server < 0) {
    send_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  } else {
    listener_.track(server);
    // Bytes that arrived behind the blank line already belong to the tunnel; relay reads only the
    // sockets and would never see them.
    bool sent = send_all(client, "HTTP/1.1 200 Connection established\r\nProxy-Agent: quelb-test\r\n\r\n") &&
                send_all(server, std::string_view(head).substr(end + 4));
    if (sent) relay(client, server);
    listener_.close(server);
  }
}

}  // namespace base::testing
