#pragma once
// The page's WebSocket on /ipc (protocol.hpp). It opens with the sign-in: the
// server proves that it holds the session's secret, and takes nothing but the
// page's proof until the page has proved it too; until then it counts among
// the connections that have not signed in. Signed in, it reads the page's
// messages in order and acts on each (calls, subscriptions, events, the
// choosers), and writes the server's messages through a MessageStream,
// holding events back a moment to send those that come close together as one
// frame.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "app/commands/dispatcher.hpp"
#include "app/server/detail/message_stream.hpp"
#include "app/server/detail/server_impl.hpp"
#include "app/server/page_dialogs.hpp"
#include "app/server/protocol.hpp"

namespace quelb::server::detail {

// Counts a WebSocket against the cap for as long as it lives.
class Registration {
 public:
  explicit Registration(Server::Impl& server) : server_(server) { ++server_.websocket_count; }
  ~Registration() { --server_.websocket_count; }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  Server::Impl& server_;
};

class WebSocketSession final : public Unauthenticated, public std::enable_shared_from_this<WebSocketSession> {
 public:
  // `client_nonce` is the page's, from the upgrade; `budget` the one the
  // connection counts against until it signs in.
  WebSocketSession(Server::Impl& server, beast::tcp_stream stream, Request upgrade, std::string client_nonce,
                   Server::Impl::Budget budget);
  ~WebSocketSession() override;

  void start();
  void close() override;
  // Signing in is work under way, not waiting for a request.
  bool waiting() const override { return false; }

  bool subscribed(const std::string& event) const { return subscriptions_.contains(event); }

  // Any message but an event. The events held back go before it.
  void send(std::shared_ptr<const std::string> frame);

  // An event goes at once after a quiet spell; those that follow within the
  // window wait for its end and go together.
  void send_event(const std::shared_ptr<const std::string>& frame);

  // Frames for this connection from any thread, in the order of the others.
  PageDialogs::Send frame_sender();

  // An answer callback for invoke `id`; safe to call from any thread, and
  // after the connection or the whole server is gone.
  commands::SendAnswer answer_sender(std::uint64_t id);

 private:
  // Messages go out in the order they are sent, as one text frame each; those
  // ready while a write is under way leave together in the next.
  void enqueue(std::shared_ptr<const std::string> frame);
  void on_accept(beast::error_code ec);
  void read();
  // A chooser shown only here is cancelled as soon as the connection ends,
  // not when the last frame queued for it is dropped.
  void stop_showing_dialogs();
  void on_read(beast::error_code ec);
  void say_hello();
  void sign_in(std::string_view text);
  void refuse(std::string_view reason);
  void handle(std::string_view text);
  void send_text(std::string text);
  void flush_events();
  // While the window is open, events wait; at its end they go, and the
  // window stays open for another while as long as events keep coming.
  void open_event_window();

  Server::Impl& server_;
  // Taken when the page has signed in.
  std::optional<Registration> registration_;
  const PageDialogs::ViewerId number_;
  const std::uint64_t unauthenticated_number_;
  const Server::Impl::Budget budget_;
  const std::string client_nonce_;
  std::string server_nonce_;
  bool signed_in_ = false;
  bool shows_dialogs_ = false;
  beast::websocket::stream<MessageStream> ws_;
  Request upgrade_;
  asio::steady_timer sign_in_deadline_{ws_.get_executor()};
  beast::flat_buffer buffer_;
  bool closed_ = false;
  std::set<std::string, std::less<>> subscriptions_;
  EventBatch events_;
  asio::steady_timer event_window_{ws_.get_executor()};
  bool window_open_ = false;
};

}  // namespace quelb::server::detail
