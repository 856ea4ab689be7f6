#pragma once
// An HTTP/1.1 server on 127.0.0.1 inside the test process, for every download
// test. Routes are scripted per path; every request is recorded with its target
// and its headers in the order they arrived. Each connection carries one request
// and is closed after the response. It speaks plain HTTP, or HTTPS with a
// certificate for 127.0.0.1 made up at start, which the client must be told to
// trust.

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/testing/loopback_listener.hpp"

namespace base::testing {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  std::string target;   // as sent: path and query
  HttpHeaders headers;  // names as sent, values without surrounding blanks
  std::string body;

  // The first header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
  std::vector<std::string> header_names() const;
};

struct HttpResponse {
  int status = 200;
  std::string reason;   // the status's standard phrase when empty
  HttpHeaders headers;  // sent in this order, bytes unchanged
  std::string body;
  // Send the body with chunked transfer coding, `chunk_size` bytes per chunk.
  bool chunked = false;
  std::size_t chunk_size = 1024;
  // Pause before each chunk (or each `chunk_size` piece of a plain body).
  std::chrono::milliseconds delay{0};
  // Pause after the head, before any body byte.
  std::chrono::milliseconds head_delay{0};
  // When set, the body waits after the head until it is ready: a stall that
  // lasts as long as the test wants, however slow the machine.
  std::shared_future<void> hold_body;
  // Leave out Content-Length on a plain body (the end is the closed connection).
  bool omit_content_length = false;

  static HttpResponse ok(std::string body, HttpHeaders headers = {});
  static HttpResponse status_only(int status);
  static HttpResponse redirect(int status, std::string location);
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

enum class Transport { Plain, Tls };

class HttpServer {
 public:
  // Listens on 127.0.0.1 with a port chosen by the system.
  explicit HttpServer(Transport transport = Transport::Plain);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const { return listener_.port(); }
  // "http://127.0.0.1:<port>" (https with Tls) followed by `path`.
  std::string url(std::string_view path = "") const;
  // The self-signed certificate of a Tls server, in PEM; empty for Plain.
  const std::string& certificate_pem() const;

  // Answers requests whose path (the target without its query) is `path`.
  void on(std::string path, HttpHandler handler);
  void on(std::string path, HttpResponse response);
  // Answers `body` with the entity tag `etag`, or 304 without a body when the
  // request's If-None-Match equals `etag`.
  void on_etag(std::string path, std::string etag, std::string body);

  // Requests seen so far, in arrival order.
  std::vector<HttpRequest> requests() const;
  std::vector<HttpRequest> requests_to(std::string_view path) const;

 private:
  struct TlsContext;

  void serve(int fd);

  std::unique_ptr<TlsContext> tls_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::string, HttpHandler, std::less<>> routes_;
  std::vector<HttpRequest> requests_;
  LoopbackListener listener_;  // last: its threads use the members above
};

}  // namespace base::testing
