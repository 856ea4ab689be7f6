#include "base/testing/http_server.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace base::testing {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string reason_of(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads one request; nullopt when the peer closed or sent garbage.
std::optional<HttpRequest> read_request(int fd) {
  std::string data;
  char buffer[4096];
  std::size_t head_end;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || data.size() > (1u << 20)) return std::nullopt;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  HttpRequest request;
  std::string_view head(data.data(), head_end);
  std::size_t line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  std::size_t first_space = request_line.find(' ');
  std::size_t second_space = request_line.rfind(' ');
  if (first_space == std::string_view::npos || second_space == first_space) return std::nullopt;
  request.method = request_line.substr(0, first_space);
  request.target = request_line.substr(first_space + 1, second_space - first_space - 1);
  std::string_view rest = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
  while (!rest.empty()) {
    std::size_t end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim_blanks(line.substr(colon + 1))));
  }
  request.body = data.substr(head_end + 4);
  if (auto length = request.header("Content-Length")) {
    std::size_t wanted = std::stoul(*length);
    while (request.body.size() < wanted) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      request.body.append(buffer, static_cast<std::size_t>(n));
    }
  }
  return request;
}

}  // namespace

std::optional<std::string> HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

std::vector<std::string> HttpRequest::header_names() const {
  std::vector<std::string> names;
  for (const auto& header : headers) names.push_back(header.first);
  return names;
}

HttpResponse HttpResponse::ok(std::string body, HttpHeaders headers) {
  HttpResponse response;
  response.body = std::move(body);
  response.headers = std::move(headers);
  return response;
}

HttpResponse HttpResponse::status_only(int status) {
  HttpResponse response;
  response.status = status;
  return response;
}

HttpResponse HttpResponse::redirect(int status, std::string location) {
  HttpResponse response;
  response.status = status;
  response.headers.emplace_back("Location", std::move(location));
  return response;
}

HttpServer::HttpServer() {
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
  socklen_t length = sizeof address;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpServer::~HttpServer() {
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    workers = std::move(workers_);
  }
  for (auto& worker : workers) worker.join();
}

std::string HttpServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void HttpServer::on(std::string path, HttpHandler handler) {
  std::lock_guard lock(mutex_);
  routes_[std::move(path)] = std::move(handler);
}

void HttpServer::on(std::string path, HttpResponse response) {
  on(std::move(path), [response](const HttpRequest&) { return response; });
}

void HttpServer::on_etag(std::string path, std::string etag, std::string body) {
  on(std::move(path), [etag, body](const HttpRequest& request) {
    if (request.header("If-None-Match") == etag) return HttpResponse::status_only(304);
    return HttpResponse::ok(body, {{"ETag", etag}});
  });
}

std::vector<HttpRequest> HttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<HttpRequest> HttpServer::requests_to(std::string_view path) const {
  std::vector<HttpRequest> matching;
  for (auto& request : requests()) {
    std::string_view target = request.target;
    if (target.substr(0, target.find('?')) == path) matching.push_back(request);
  }
  return matching;
}

void HttpServer::accept_loop() {
  while (!stopping_) {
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
    connections_.push_back(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void HttpServer::serve(int fd) {
  auto request = read_request(fd);
  if (request) {
    HttpHandler handler;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(*request);
      std::string_view target = request->target;
      auto route = routes_.find(target.substr(0, target.find('?')));
      if (route != routes_.end()) handler = route->second;
    }
    HttpResponse response = handler ? handler(*request) : HttpResponse::status_only(404);
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                       (response.reason.empty() ? reason_of(response.status) : response.reason) + "\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    bool no_body = response.status == 204 || response.status == 304 || (response.status >= 100 && response.status < 200);
    if (response.chunked) head += "Transfer-Encoding: chunked\r\n";
    else if (!response.omit_content_length && !no_body) head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    bool alive = send_all(fd, head);
    if (alive && response.head_delay.count() > 0) std::this_thread::sleep_for(response.head_delay);
    std::string_view body = response.body;
    std::size_t piece = std::max<std::size_t>(response.chunk_size, 1);
    while (alive && !no_body && !body.empty() && !stopping_) {
      if (response.delay.count() > 0) std::this_thread::sleep_for(response.delay);
      std::string_view part = body.substr(0, piece);
      body.remove_prefix(part.size());
      if (response.chunked) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        alive = send_all(fd, size) && send_all(fd, part) && send_all(fd, "\r\n");
      } else {
        alive = send_all(fd, part);
      }
    }
    if (alive && response.chunked) send_all(fd, "0\r\n\r\n");
  }
  std::lock_guard lock(mutex_);
  ::shutdown(fd, SHUT_WR);
  // Drain what the peer still sends so the close does not reset the connection
  // before the response has been read.
  char sink[256];
  pollfd waiting{fd, POLLIN, 0};
  while (::poll(&waiting, 1, 0) > 0 && ::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
  ::close(fd);
  connections_.erase(std::remove(connections_.begin(), connections_.end(), fd), connections_.end());
}

}  // namespace base::testing
