#include "app/server/detail/http_session.hpp"

#include <utility>

#include <boost/beast/websocket/rfc6455.hpp>
#include <fmt/format.h>

#include "app/server/brotli.hpp"
#include "app/server/detail/websocket_session.hpp"
#include "app/server/document.hpp"
#include "app/server/protocol.hpp"
#include "base/http_status.hpp"
#include "base/log.hpp"
#include "base/redact.hpp"

namespace quelb::server::detail {

namespace websocket = beast::websocket;

namespace {

constexpr std::size_t kHeaderLimit = 16 * 1024;
// The most of a request's target that a log line quotes: a target may be as
// long as the header allows, and anyone who can reach the port chooses it.
constexpr std::size_t kLoggedTargetBytes = 256;

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

// The value of the first `name=` parameter of the target's query.
std::optional<std::string_view> query_parameter(std::string_view target, std::string_view name) {
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const std::size_t end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    if (pair.size() > name.size() && pair.substr(0, name.size()) == name && pair[name.size()] == '=') {
      return pair.substr(name.size() + 1);
    }
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return std::nullopt;
}

bool accepts_encoding(const Request& request, std::string_view encoding) {
  return any_list_item(request, http::field::accept_encoding, true,
                       [&](std::string_view item) { return item == encoding; });
}

// Only brotli is stored; a client without it gets the plain bytes.
std::optional<std::string> decoded(const Asset& asset) {
  if (asset.content_encoding != "br") return std::nullopt;
  return brotli_decompress(asset.body, asset.decoded_size);
}

}  // namespace

// Cut short after kLoggedTargetBytes.
std::string logged_request(const Request& request) {
  std::string target = base::redact_url(std::string_view(request.target()));
  if (target.size() > kLoggedTargetBytes) {
    std::size_t end = kLoggedTargetBytes;
    while (end > 0 && (static_cast<unsigned char>(target[end]) & 0xC0) == 0x80) --end;
    target.resize(end);
    target += "…";
  }
  return fmt::format("{} {}", std::string_view(request.method_string()), target);
}

HttpSession::HttpSession(Server::Impl& server, tcp::socket socket, Server::Impl::Budget budget)
    : server_(server), stream_(std::move(socket)), number_(server.next_unauthenticated++), budget_(budget) {}

HttpSession::~HttpSession() {
  server_.connections.erase(this);
  server_.unauthenticated[budget_].erase(number_);
}

void HttpSession::start() {
  server_.connections.emplace(this, weak_from_this());
  server_.unauthenticated[budget_].emplace(number_, weak_from_this());
  read();
}

void HttpSession::close() {
  server_.unauthenticated[budget_].erase(number_);
  stream_.close();
}

void HttpSession::read() {
  waiting_ = true;
  parser_.emplace();
  parser_->header_limit(kHeaderLimit);
  stream_.expires_after(server_.config.header_timeout);
  http::async_read(stream_, buffer_, *parser_,
                   [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
}

void HttpSession::on_read(beast::error_code ec) {
  waiting_ = false;
  if (ec) return stream_.close();  // the peer left, timed out, sent what HTTP does not allow, or made room
  Request request = parser_->release();
  const std::string logged = logged_request(request);

  // A header the checks below read must come once: where it came twice, one
  // reader would take the first and another the last.
  for (const auto field : {http::field::host, http::field::origin}) {
    if (request.count(field) > 1) {
      return refuse(request, logged, "repeated " + std::string(to_string(field)), http::status::bad_request);
    }
  }
  if (request[http::field::host] != server_.host) return refuse(request, logged, "wrong Host header");
  // A page of another origin may send requests here, but never with our
  // Origin; a request that names another one is a foreign page's.
  if (auto origin = request.find(http::field::origin); origin != request.end() && origin->value() != server_.origin) {
    return refuse(request, logged, "foreign Origin");
  }
  if (request.method() != http::verb::get && request.method() != http::verb::head) {
    auto response = status_response(request, http::status::method_not_allowed);
    response->set(http::field::allow, "GET, HEAD");
    server_.log_refusal(logged, "method not allowed");
    return write(std::move(response));
  }

  const std::string_view target = request.target();
  const std::string_view path = path_of(target);
  if (path == kAuthPath) {
    const auto token = query_parameter(target, "token");
    if (!token || !server_.shows_token(*token)) return refuse(request, logged, "wrong token");
    std::string page = server_.config.start_page ? server_.config.start_page() : std::string("/");
    auto response = make_response(request, http::status::see_other, "");
    response->set(http::field::location, fmt::format("{}#token={}", page, server_.token));
    response->set(http::field::cache_control, "no-store");
    base::log_debug(kLogTarget, "{}: signed in", logged);
    return write(std::move(response));
  }

  // The page signs in on the WebSocket itself, the program proving itself
  // first; the upgrade carries only the page's nonce.
  if (websocket::is_upgrade(request)) {
    if (path != kIpcPath) return not_found(request, logged);
    if (request[http::field::origin] != server_.origin) return refuse(request, logged, "foreign Origin");
    auto nonce = server_.hello_nonce(request);
    if (!nonce) return refuse(request, logged, "no session nonce");
    auto session =
        std::make_shared<WebSocketSession>(server_, std::move(stream_), std::move(request), std::move(*nonce), budget_);
    session->start();
    return;
  }
  if (auto asset = server_.assets->find(path)) {
    if (asset->content_type.starts_with("text/html")) return serve_document(request, *asset, logged);
    const bool as_stored = asset->content_encoding.empty() || accepts_encoding(request, asset->content_encoding);
    auto body = as_stored ? std::optional<std::string>(asset->body) : decoded(*asset);
    if (!body) return internal_error(request, logged);
    auto response = make_response(request, http::status::ok, std::move(*body));
    response->set(http::field::content_type, asset->content_type);
    if (as_stored && !asset->content_encoding.empty())
      response->set(http::field::content_encoding, asset->content_encoding);
    if (!asset->content_encoding.empty()) response->set(http::field::vary, "Accept-Encoding");
    if (asset->immutable) response->set(http::field::cache_control, "public, max-age=31536000, immutable");
    return write(std::move(response));
  }
  not_found(request, logged);
}

// The page runs only its own scripts, talks only to its own origin, and is
// never framed; its style elements need this response's nonce, which the
// page finds in its head. The document is small, so it goes out decoded
// with the nonce inserted, and never from a cache.
void HttpSession::serve_document(const Request& request, const Asset& asset, const std::string& logged) {
  auto html = asset.content_encoding.empty() ? std::optional<std::string>(asset.body) : decoded(asset);
  if (!html) return internal_error(request, logged);
  auto nonce = make_style_nonce();
  if (!nonce) {
    base::log_error(kLogTarget, "{}: no nonce for the document: {}", logged, nonce.error().describe());
    return write(status_response(request, http::status::internal_server_error));
  }
  auto page = with_page_preloads(*html, path_of(std::string_view(request.target())));
  auto response = make_response(request, http::status::ok, with_nonce_meta(page, *nonce));
  response->set(http::field::content_type, asset.content_type);
  response->set(http::field::cache_control, "no-store");
  response->set("Content-Security-Policy", document_policy(*nonce));
  write(std::move(response));
}

void HttpSession::internal_error(const Request& request, const std::string& logged) {
  base::log_error(kLogTarget, "{}: the stored asset cannot be decoded", logged);
  write(status_response(request, http::status::internal_server_error));
}

std::shared_ptr<Response> HttpSession::make_response(const Request& request, http::status status, std::string body) {
  auto response = std::make_shared<Response>(status, request.version());
  response->reason(base::http_reason_phrase(static_cast<int>(status)).value_or(""));
  response->keep_alive(request.keep_alive());
  response->set("X-Content-Type-Options", "nosniff");
  if (!body.empty() && status != http::status::ok) response->set(http::field::content_type, "text/plain");
  const std::size_t length = body.size();
  // A HEAD answer says how long the body would be and sends none.
  if (request.method() != http::verb::head) response->body() = std::move(body);
  response->content_length(length);
  return response;
}

// An answer that is only its status, its phrase as the body for whoever reads it.
std::shared_ptr<Response> HttpSession::status_response(const Request& request, http::status status) {
  const auto phrase = base::http_reason_phrase(static_cast<int>(status)).value_or("");
  return make_response(request, status, fmt::format("{}\n", phrase));
}

void HttpSession::refuse(const Request& request, const std::string& logged, std::string_view reason,
                         http::status status) {
  server_.log_refusal(logged, reason);
  auto response = status_response(request, status);
  response->keep_alive(false);
  write(std::move(response));
}

void HttpSession::not_found(const Request& request, const std::string& logged) {
  base::log_debug(kLogTarget, "{}: not found", logged);
  write(status_response(request, http::status::not_found));
}

void HttpSession::write(std::shared_ptr<Response> response) {
  stream_.expires_after(server_.config.http_write_timeout);
  const bool keep_alive = response->keep_alive();
  http::async_write(stream_, *response,
                    [self = shared_from_this(), response, keep_alive](beast::error_code ec, std::size_t) {
                      if (ec || !keep_alive) return self->stream_.close();
                      self->read();
                    });
}

}  // namespace quelb::server::detail
