/*
 * Runs one page's WebSocket from the accepted upgrade to its close. start() registers the session
 * and accepts; on_accept() sends the hello, after which read() and on_read() take turns, so one
 * message is handled before the next is read. handle() passes text to sign_in() until signed_in_
 * is set, and then acts on each message by its kind. Outgoing frames go through enqueue(),
 * straight from send() or by way of the event batch, and closed_ ends both reading and writing.
 * Pending stream operations hold a shared_ptr to the session, the timers only a weak one, so a
 * timer does not keep it alive.
 */
#include "app/server/detail/websocket_session.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <utility>

#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "base/hex.hpp"
#include "base/log.hpp"
#include "base/random.hpp"

namespace quelb::server::detail {

namespace websocket = beast::websocket;

namespace {

// Events that follow one another within this long go out together (see
// protocol.hpp): a quarter of a frame, so a page that draws them once a frame
// never waits for them, and a stream of thousands a second comes to a few
// messages a frame.
constexpr auto kEventWindow = std::chrono::milliseconds(4);
// A batch goes out once it is this big, and a bigger event goes on its own:
// an event that carries the package list is not copied.
constexpr std::size_t kEventBatchBytes = 64 * 1024;

}  // namespace

WebSocketSession::WebSocketSession(Server::Impl& server, beast::tcp_stream stream, Request upgrade,
                                   std::string client_nonce, Server::Impl::Budget budget)
    : server_(server),
      number_(server.next_websocket++),
      unauthenticated_number_(server.next_unauthenticated++),
      budget_(budget),
      client_nonce_(std::move(client_nonce)),
      ws_(std::move(stream)),
      upgrade_(std::move(upgrade)) {}

// close() or sign_in() may have erased the unauthenticated entry already; erasing a key that is
// gone does nothing. registration_ is destroyed after this body and lowers websocket_count if the
// page had signed in.
WebSocketSession::~WebSocketSession() {
  server_.connections.erase(this);
  server_.sockets.erase(this);
  server_.unauthenticated[budget_].erase(unauthenticated_number_);
  stop_showing_dialogs();
}

// Needs a shared_ptr to own the session already: weak_from_this() would be empty in the
// constructor, which is why the session enters the server's maps here.
void WebSocketSession::start() {
  server_.connections.emplace(this, weak_from_this());
  server_.unauthenticated[budget_].emplace(unauthenticated_number_, weak_from_this());
  beast::get_lowest_layer(ws_).expires_never();  // the WebSocket keeps its own time-outs
  websocket::stream_base::timeout timeout{};
  timeout.handshake_timeout = std::chrono::seconds(30);
  timeout.idle_timeout = server_.config.websocket_idle_timeout;
  // A page that is quiet but alive answers the ping and so stays connected; one that has gone runs
  // into the idle time-out.
  timeout.keep_alive_pings = true;
  ws_.set_option(timeout);
  // Until the page has signed in it can make the server buffer no more than this for a message;
  // sign_in() raises the limit.
  ws_.read_message_max(kMaxSignInMessage);
  ws_.next_layer().set_owner(weak_from_this());
  // The page has as long to sign in as any connection has to send a request.
  sign_in_deadline_.expires_after(server_.config.header_timeout);
  sign_in_deadline_.async_wait([weak = weak_from_this()](beast::error_code ec) {
    auto self = weak.lock();
    // A cancelled timer arrives here with ec set. signed_in_ covers a timer that had expired, with
    // its handler already queued, when sign_in() cancelled it.
    if (ec || !self || self->signed_in_) return;
    base::log_debug(kLogTarget, "closed a WebSocket that did not sign in in time");
    self->close();
  });
  // A browser that offered subprotocols accepts only an answer naming one.
  ws_.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& response) { response.set(http::field::sec_websocket_protocol, kSubprotocol); }));
  // The request stays in a member after the accept because refuse() logs it.
  ws_.async_accept(upgrade_, [self = shared_from_this()](beast::error_code ec) { self->on_accept(ec); });
}

// Drops the connection without a closing handshake. The pending read then completes with an error,
// and its handler lets go of the session. A second call only repeats cancels and erases that find
// nothing.
void WebSocketSession::close() {
  closed_ = true;
  event_window_.cancel();
  sign_in_deadline_.cancel();
  server_.unauthenticated[budget_].erase(unauthenticated_number_);
  beast::get_lowest_layer(ws_).close();
}

void WebSocketSession::send(std::shared_ptr<const std::string> frame) {
  // Events held back were sent before this frame, so they must leave before it.
  flush_events();
  enqueue(std::move(frame));
}

// With events at 0, 1 and 3 ms, the first goes at once and opens the window, and the other two
// leave as one frame at 4 ms, when the window opens again. If nothing more comes by 8 ms it shuts,
// and the next event goes at once.
void WebSocketSession::send_event(const std::shared_ptr<const std::string>& frame) {
  if (closed_) return;
  if (!window_open_) {
    enqueue(frame);
    open_event_window();
    return;
  }
  // By way of send(), so that the smaller events already waiting keep their place ahead of this
  // one.
  if (frame->size() >= kEventBatchBytes) return send(frame);
  events_.add(*frame);
  // A full batch does not wait for the timer. The window stays open, so later events still gather
  // until it ends.
  if (events_.size_bytes() >= kEventBatchBytes) flush_events();
}

void WebSocketSession::enqueue(std::shared_ptr<const std::string> frame) {
  auto& out = ws_.next_layer();
  // Nothing follows a close frame, nor a failed write.
  if (closed_ || out.failed() || !ws_.is_open()) return;
  // The new frame counts too. With a limit of 100 bytes and 60 queued, a frame of 40 still goes,
  // and one of 41 closes the connection.
  const std::size_t backlog = out.queued_bytes() + frame->size();
  if (backlog > server_.config.max_outbound_backlog) {
    base::log_warn(kLogTarget, "closing a WebSocket that stopped reading ({} bytes waiting)", backlog);
    return close();
  }
  out.send_text(std::move(frame));
}

PageDialogs::Send WebSocketSession::frame_sender() {
  // PageDialogs keeps this callback for as long as the viewer is attached, so it holds weak
  // pointers: a strong one would keep the session from being destroyed.
  return [weak = weak_from_this(), server = server_.weak_from_this()](std::string text) {
    auto alive = server.lock();
    if (!alive) return;
    alive->send_in_order({.to = weak, .event = {}, .frame = std::make_shared<const std::string>(std::move(text))});
  };
}

commands::SendAnswer WebSocketSession::answer_sender(std::uint64_t id) {
  return [weak = weak_from_this(), server = server_.weak_from_this(), id](commands::Answer answer) {
    auto frame = std::make_shared<const std::string>(
        answer.kind == commands::Answer::Kind::Ok ? ok_message(id, answer.json) : err_message(id, answer.json));
    auto alive = server.lock();
    if (!alive) return;
    // The frame is handed over before unanswered drops, so a call does not stop counting while its
    // answer is still in hand.
    alive->send_in_order({.to = weak, .event = {}, .frame = std::move(frame)});
    alive->unanswered.fetch_sub(1, std::memory_order_relaxed);
  };
}

void WebSocketSession::on_accept(beast::error_code ec) {
  // Nothing further is started after a failed accept; when the last shared_ptr goes, the
  // destructor takes the session out of the server's maps.
  if (ec) return;
  say_hello();
  if (!closed_) read();
}

// The program proves itself first, for the page's nonce and a fresh one of
// its own: whatever else listens on this port when the page comes back can
// make no such proof, and the page shows it nothing of the session.
void WebSocketSession::say_hello() {
  std::array<std::uint8_t, 32> nonce{};
  if (auto filled = base::fill_random(nonce); !filled) {
    base::log_error(kLogTarget, "no nonce for a WebSocket: {}", filled.error().describe());
    return close();
  }
  // Kept because sign_in() must compute the page's proof over the same text that the hello
  // carried.
  server_nonce_ = base::to_hex(nonce);
  send_text(
      hello_message(server_nonce_, session_proof(server_.token, ProofRole::Program, client_nonce_, server_nonce_)));
}

void WebSocketSession::sign_in(std::string_view text) {
  auto message = parse_client_message(text);
  if (!message || message->kind != ClientMessage::Kind::SignIn) return refuse("no sign-in");
  // Covers the two nonces of the hello, but under the Page role instead of Program.
  const std::string expected = session_proof(server_.token, ProofRole::Page, client_nonce_, server_nonce_);
  // An empty expected proof is refused first, since an empty proof from the page would equal it.
  // The comparison takes as long wherever the texts differ, so its timing does not tell how much
  // of a guess was right.
  if (expected.empty() || !base::constant_time_equal(message->proof, expected)) return refuse("wrong session proof");
  sign_in_deadline_.cancel();
  server_.unauthenticated[budget_].erase(unauthenticated_number_);
  // This session is not counted until registration_ is set. With a cap of 8, the eighth page sees
  // 7 and gets in, and the ninth sees 8 and is turned away.
  if (server_.websocket_count >= server_.config.max_connections) {
    base::log_warn(kLogTarget, "closed a WebSocket that signed in: {} are open already", server_.websocket_count);
    // Set by hand instead of through close(), which would cut the socket before the close frame
    // with its code could go out.
    closed_ = true;
    ws_.async_close(websocket::close_code::try_again_later, [self = shared_from_this()](beast::error_code) {});
    return;
  }
  signed_in_ = true;
  registration_.emplace(server_);
  server_.sockets.emplace(this, weak_from_this());
  ws_.read_message_max(server_.config.max_inbound_message);
  std::optional<std::string> script;
  if (message->startup && server_.config.startup_script) {
    ScriptAnswer answer = server_.config.startup_script(kStartupScriptPath);
    // Any other status leaves script empty, and the page is signed in all the same.
    if (answer.status == 200) script = std::move(answer.body);
  }
  send_text(signed_in_message(script));
}

// sign_in_deadline_ keeps running, so a page that has not finished the closing handshake by then
// has its socket closed.
void WebSocketSession::refuse(std::string_view reason) {
  server_.log_refusal(logged_request(upgrade_), reason);
  closed_ = true;
  ws_.async_close(websocket::close_code::policy_error, [self = shared_from_this()](beast::error_code) {});
}

void WebSocketSession::read() {
  ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
}

void WebSocketSession::stop_showing_dialogs() {
  // The flag makes detaching happen once, though both on_read() and the destructor call this.
  if (!shows_dialogs_) return;
  shows_dialogs_ = false;
  server_.dialogs->detach(number_);
}

void WebSocketSession::on_read(beast::error_code ec) {
  if (ec) {
    stop_showing_dialogs();
    if (ec == websocket::error::message_too_big) {
      base::log_warn(kLogTarget, "closed a WebSocket whose message was bigger than {} bytes",
                     signed_in_ ? server_.config.max_inbound_message : kMaxSignInMessage);
    }
    closed_ = true;
    return;
  }
  if (!ws_.got_text()) {
    stop_showing_dialogs();
    closed_ = true;
    ws_.async_close(websocket::close_code::unknown_data, [self = shared_from_this()](beast::error_code) {});
    return;
  }
  // Copied out before the buffer is emptied: handle() works on a view of the text, and the next
  // read appends to whatever the buffer still holds.
  const std::string text = beast::buffers_to_string(buffer_.data());
  buffer_.consume(buffer_.size());
  handle(text);
  if (!closed_) read();
}

void WebSocketSession::handle(std::string_view text) {
  if (!signed_in_) return sign_in(text);
  auto message = parse_client_message(text);
  if (!message) {
    const auto& error = message.error();
    // With an id the error answers that one request; without one it can only go out as a general
    // error.
    send_text(error.id ? err_message(*error.id, json_quoted(error.message)) : error_message(error.message));
    return;
  }
  switch (message->kind) {
    case ClientMessage::Kind::SignIn: send_text(error_message("signed in already")); return;
    case ClientMessage::Kind::Invoke: {
      commands::Call call{message->command, std::string(message->args), answer_sender(message->id)};
      // Comes before invoke(), because the answer callback lowers unanswered and may run before
      // invoke() returns.
      server_.call_arrived();
      if (!server_.config.dispatcher->invoke(call)) {
        // No answer callback runs for an unknown command, so its count is taken back here.
        server_.unanswered.fetch_sub(1, std::memory_order_relaxed);
        send_text(err_message(message->id, json_quoted(fmt::format("Command {} not found", message->command))));
      }
      return;
    }
    case ClientMessage::Kind::Listen:
      if (!commands::is_valid_event_name(message->event)) {
        send_text(err_message(message->id, json_quoted("invalid event name")));
        return;
      }
      // A set, so listening twice to a name makes one entry, and a single Unlisten removes it.
      subscriptions_.insert(message->event);
      send_text(listening_message(message->id, message->event));
      return;
    case ClientMessage::Kind::Unlisten: subscriptions_.erase(message->event); return;
    case ClientMessage::Kind::Emit:
      if (auto emitted = server_.config.dispatcher->events().emit(message->event, message->payload); !emitted) {
        send_text(error_message(fmt::format("{}: {}", emitted.error(), json_quoted(message->event))));
      }
      return;
    case ClientMessage::Kind::ShowDialogs:
      // Attaching again would send the page every open chooser a second time.
      if (shows_dialogs_) return;
      shows_dialogs_ = true;
      server_.dialogs->attach(number_, frame_sender());
      return;
    case ClientMessage::Kind::ListFolder:
      // A value means refusal. An accepted request is answered later, through frame_sender(), by
      // the thread that waits in PageDialogs::ask().
      if (auto refused = server_.dialogs->list(number_, message->id, message->dialog, std::move(message->folder))) {
        send_text(err_message(message->id, json_quoted(*refused)));
      }
      return;
    case ClientMessage::Kind::AnswerDialog:
      if (auto refused = server_.dialogs->answer(number_, message->id, message->dialog, std::move(message->paths))) {
        send_text(err_message(message->id, json_quoted(*refused)));
      }
      return;
  }
}

void WebSocketSession::send_text(std::string text) { send(std::make_shared<const std::string>(std::move(text))); }

void WebSocketSession::flush_events() {
  if (!events_.empty()) enqueue(std::make_shared<const std::string>(events_.take()));
}

void WebSocketSession::open_event_window() {
  window_open_ = true;
  event_window_.expires_after(kEventWindow);
  event_window_.async_wait([weak = weak_from_this()](beast::error_code ec) {
    auto self = weak.lock();
    if (ec || !self || self->closed_) return;
    // A whole window without events ends the busy spell, so the next event goes out at once again.
    if (self->events_.empty()) {
      self->window_open_ = false;
      return;
    }
    self->flush_events();
    self->open_event_window();
  });
}

}  // namespace quelb::server::detail
