/*
 * Carries out the server's side of one HTTP exchange per accepted connection. The listener calls
 * serve on a separate thread; serve does the TLS handshake if the server has a context, parses the
 * request through Stream, records it, looks up a handler and writes the response in timed pieces.
 * Routes and recorded requests are shared between the test and the connection threads, so both are
 * touched only under mutex_. On destruction stopping_ is set first, then the listener, declared
 * last, joins its threads before the members they use go away.
 */
#include "base/testing/http_server.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include "base/descriptor_io.hpp"
#include "base/http_status.hpp"

namespace base::testing {
namespace {

// The sizes are compared first because this form of std::equal reads as many characters from b as
// a has. The casts are needed because std::tolower is undefined for negative values other than
// EOF, and a plain char can be negative.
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

// One accepted connection, plain or through TLS.
class Stream {
 public:
  // Both are borrowed: serve frees ssl, and the listener closes fd. A null ssl selects plain reads
  // and writes.
  Stream(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}

  // Bytes read, 0 at the end, -1 on failure.
  long receive(char* buffer, std::size_t size) {
    for (;;) {
      if (ssl_ != nullptr) {
        int n = SSL_read(ssl_, buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
        // Only the peer's close_notify counts as an orderly end; a TLS connection dropped without
        // one is a failure.
        return n > 0 ? n : (SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
      }
      ssize_t n = ::recv(fd_, buffer, size, 0);
      if (n < 0 && errno == EINTR) continue;
      return static_cast<long>(n);
    }
  }

  bool send_all(std::string_view bytes) {
    if (ssl_ == nullptr) return base::send_all(fd_, bytes);
    while (!bytes.empty()) {
      int n = SSL_write(ssl_, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 30)));
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  int fd_;
  SSL* ssl_;
};

// Reads one request; nullopt when the peer closed or sent garbage.
std::optional<HttpRequest> read_request(Stream& stream) {
  std::string data;
  char buffer[4096];
  std::size_t head_end;
  // The head may arrive split over several reads, even inside the blank line, so all of data is
  // searched each time.
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    long n = stream.receive(buffer, sizeof buffer);
    if (n <= 0 || data.size() > (1u << 20)) return std::nullopt;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  HttpRequest request;
  std::string_view head(data.data(), head_end);
  std::size_t line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  std::size_t first_space = request_line.find(' ');
  // The target lies between the first and the last space, so one that contains spaces stays whole.
  // "GET /" has a single space, both searches find it, and the request is refused for want of a
  // version.
  std::size_t second_space = request_line.rfind(' ');
  if (first_space == std::string_view::npos || second_space == first_space) return std::nullopt;
  request.method = request_line.substr(0, first_space);
  request.target = request_line.substr(first_space + 1, second_space - first_space - 1);
  // The head stops before its blank line, so a request without headers has no line break left and
  // rest starts empty.
  std::string_view rest = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
  while (!rest.empty()) {
    std::size_t end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim_blanks(line.substr(colon + 1))));
  }
  // The last read may have brought the start of the body too; it begins after the four bytes of
  // the blank line. With Content-Length 10 and 4 bytes already here, the loop below reads on for
  // the other 6.
  request.body = data.substr(head_end + 4);
  if (auto length = request.header("Content-Length")) {
    std::size_t wanted = std::stoul(*length);
    while (request.body.size() < wanted) {
      long n = stream.receive(buffer, sizeof buffer);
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

// A key and a self-signed certificate for 127.0.0.1, made once per server.
struct HttpServer::TlsContext {
  SSL_CTX* ctx = nullptr;
  std::string certificate_pem;

  // Each stage runs only while ok holds. The key and certificate are freed on success too, because
  // the SSL_CTX keeps its own references.
  TlsContext() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    bool ok = key != nullptr && cert != nullptr;
    if (ok) {
      // X.509 versions count from zero: 2 means version 3, the one that allows extensions.
      X509_set_version(cert, 2);
      ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
      // Offsets are seconds from now: valid from an hour ago until 24 hours ahead.
      X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
      X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
      X509_set_pubkey(cert, key);
      X509_NAME* name = X509_get_subject_name(cert);
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                                 0);
      // An issuer equal to the subject is what makes it self-signed. The name is copied, so the CN
      // must be in it by now.
      X509_set_issuer_name(cert, name);
      X509V3_CTX v3;
      X509V3_set_ctx_nodb(&v3);
      X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
      for (auto [nid, value] :
           {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
        // X509_add_ext stores a copy, so the extension is freed here either way; freeing null does
        // nothing.
        ok = ok && extension != nullptr && X509_add_ext(cert, extension, -1) == 1;
        X509_EXTENSION_free(extension);
      }
      // Signing comes last because the signature covers everything set above.
      ok = ok && X509_sign(cert, key, EVP_sha256()) > 0;
    }
    if (ok) {
      BIO* pem = BIO_new(BIO_s_mem());
      PEM_write_bio_X509(pem, cert);
      char* data = nullptr;
      // data points into the BIO's own memory, so it is copied before BIO_free.
      long size = BIO_get_mem_data(pem, &data);
      certificate_pem.assign(data, static_cast<std::size_t>(size));
      BIO_free(pem);
      ctx = SSL_CTX_new(TLS_server_method());
      ok = ctx != nullptr && SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1;
    }
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!ok) {
      // No destructor runs for an object whose constructor throws, so ctx is freed here.
      SSL_CTX_free(ctx);
      throw std::runtime_error("could not make the test server's certificate");
    }
  }
  ~TlsContext() { SSL_CTX_free(ctx); }
};

HttpServer::HttpServer(Transport transport)
    : tls_(transport == Transport::Tls ? std::make_unique<TlsContext>() : nullptr),
      listener_([this](int fd) { serve(fd); }) {}

// Set before the listener joins its threads, so a slow body stops at its next piece instead of
// being sent to the end.
HttpServer::~HttpServer() { stopping_ = true; }

std::string HttpServer::url(std::string_view path) const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(listener_.port()) + std::string(path);
}

const std::string& HttpServer::certificate_pem() const {
  static const std::string none;
  return tls_ ? tls_->certificate_pem : none;
}

// May be called while the server runs. A second handler for the same path replaces the first.
void HttpServer::on(std::string path, HttpHandler handler) {
  std::lock_guard lock(mutex_);
  routes_[std::move(path)] = std::move(handler);
}

void HttpServer::on(std::string path, HttpResponse response) {
  on(std::move(path), [response](const HttpRequest&) { return response; });
}

void HttpServer::on_etag(std::string path, std::string etag, std::string body) {
  on(std::move(path), [etag, body](const HttpRequest& request) {
    // A missing header equals no tag. The whole header text must match, so a list of several tags
    // does not.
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
    // "/a?x=1" matches "/a"; without a "?" find gives npos and the whole target is compared.
    if (target.substr(0, target.find('?')) == path) matching.push_back(request);
  }
  return matching;
}

void HttpServer::serve(int fd) {
  SSL* ssl = nullptr;
  if (tls_) {
    ssl = SSL_new(tls_->ctx);
    if (ssl != nullptr && (SSL_set_fd(ssl, fd) != 1 || SSL_accept(ssl) != 1)) {
      SSL_free(ssl);
      ssl = nullptr;
    }
  }
  Stream stream(fd, ssl);
  std::optional<HttpRequest> request;
  // After a failed handshake ssl is null, and Stream would take the raw TLS bytes for plain HTTP;
  // such a connection gets no answer and no record.
  if (!tls_ || ssl != nullptr) request = read_request(stream);
  if (request) {
    // The handler is copied under the lock but called after its release, so it may itself call
    // on() or requests(), and a slow one does not hold up other connections.
    HttpHandler handler;
    {
      std::lock_guard lock(mutex_);
      // Recorded before the answer goes out, so a client that has its response finds its request
      // in requests(), even one that got a 404.
      requests_.push_back(*request);
      std::string_view target = request->target;
      auto route = routes_.find(target.substr(0, target.find('?')));
      if (route != routes_.end()) handler = route->second;
    }
    HttpResponse response = handler ? handler(*request) : HttpResponse::status_only(404);
    // A status without a standard phrase goes out with none, as HTTP allows.
    const std::string reason =
        response.reason.empty() ? std::string(http_reason_phrase(response.status).value_or("")) : response.reason;
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reason + "\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    bool no_body =
        response.status == 204 || response.status == 304 || (response.status >= 100 && response.status < 200);
    if (response.chunked) head += "Transfer-Encoding: chunked\r\n";
    else if (!response.omit_content_length && !no_body)
      head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    bool alive = stream.send_all(head);
    if (alive && response.head_delay.count() > 0) std::this_thread::sleep_for(response.head_delay);
    // This wait has no time limit and does not look at stopping_, so the future must become ready
    // before the server can finish its destruction.
    if (alive && response.hold_body.valid()) response.hold_body.wait();
    std::string_view body = response.body;
    // At least 1, since a chunk_size of 0 would never shorten the body and the loop would not end.
    // A body of 2500 bytes with the default 1024 goes out as 1024, 1024 and 452.
    std::size_t piece = std::max<std::size_t>(response.chunk_size, 1);
    while (alive && !no_body && !body.empty() && !stopping_) {
      if (response.delay.count() > 0) std::this_thread::sleep_for(response.delay);
      std::string_view part = body.substr(0, piece);
      body.remove_prefix(part.size());
      if (response.chunked) {
        char size[32];
        // Chunk sizes are written in hexadecimal: 1024 bytes are announced as "400", 452 as "1c4".
        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        alive = stream.send_all(size) && stream.send_all(part) && stream.send_all("\r\n");
      } else {
        alive = stream.send_all(part);
      }
    }
    if (alive && response.chunked) stream.send_all("0\r\n\r\n");
  }
  if (ssl != nullptr) {
    // Sends close_notify, so the client can tell the end from a cut connection. SSL_free leaves fd
    // open for the listener.
    SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  ::shutdown(fd, SHUT_WR);
  // Drain what the peer still sends so the close does not reset the connection
  // before the response has been read.
  char sink[256];
  // The zero timeout takes only what has already arrived, so a silent peer cannot hold up this
  // thread.
  pollfd waiting{fd, POLLIN, 0};
  while (::poll(&waiting, 1, 0) > 0 && ::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
}

}  // namespace base::testing
