#pragma once
// A plain HTTP connection of the loopback server: every connection starts as
// one. It checks each request's Host and Origin, hands the page its secret at
// /auth, serves the front end's files, and hands a WebSocket upgrade of /ipc
// over to a WebSocketSession, where the page signs in. It counts against the
// budget of connections that have not signed in (server.hpp) for as long as
// it lives.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "app/server/assets.hpp"
#include "app/server/detail/server_impl.hpp"

namespace quelb::server::detail {

class HttpSession final : public Unauthenticated, public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(Server::Impl& server, tcp::socket socket, Server::Impl::Budget budget);
  ~HttpSession() override;

  void start();
  void close() override;

  // Between requests: waiting for one that may never come.
  bool waiting() const override { return waiting_; }

 private:
  void read();
  void on_read(beast::error_code ec);
  void serve_document(const Request& request, const Asset& asset, const std::string& logged);
  void internal_error(const Request& request, const std::string& logged);
  std::shared_ptr<Response> make_response(const Request& request, http::status status, std::string body);
  std::shared_ptr<Response> status_response(const Request& request, http::status status);
  void refuse(const Request& request, const std::string& logged, std::string_view reason,
              http::status status = http::status::forbidden);
  void not_found(const Request& request, const std::string& logged);
  void write(std::shared_ptr<Response> response);

  Server::Impl& server_;
  beast::tcp_stream stream_;
  const std::uint64_t number_;
  const Server::Impl::Budget budget_;
  bool waiting_ = false;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
};

}  // namespace quelb::server::detail
