#include "app/server/server.hpp"

#include <pthread.h>

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "app/commands/dispatcher.hpp"
#include "app/platform/home_folder.hpp"
#include "app/platform/socket_owner.hpp"
#include "app/server/brotli.hpp"
#include "app/server/detail/log_budget.hpp"
#include "app/server/detail/message_stream.hpp"
#include "app/server/document.hpp"
#include "app/server/page_dialogs.hpp"
#include "app/server/protocol.hpp"
#include "base/hex.hpp"
#include "base/http_status.hpp"
#include "base/log.hpp"
#include "base/tasks.hpp"
#include "base/random.hpp"
#include "base/redact.hpp"

namespace quelb::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view kLogTarget = "QUELB::server";
constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr std::size_t kTokenBytes = 32;
// The most of a request's target that a log line quotes: a target may be as
// long as the header allows, and anyone who can reach the port chooses it.
constexpr std::size_t kLoggedTargetBytes = 256;
// How long the server waits before it tries again to accept a connection
// after a failure (out of descriptors, most likely).
constexpr std::chrono::milliseconds kAcceptRetryPause{100};
// How long the server's thread waits awake for the answer of a call it has
// just handed to the workers (Server::Impl::run): at least the least, and up
// to the most while the answers of calls made one at a time take longer (see
// base::tasks::SpinWindow); past that, the wake-up is small beside the call.
constexpr auto kAnswerLeast = std::chrono::microseconds(50);
constexpr auto kAnswerMost = std::chrono::microseconds(250);
// How long it may wait awake for the next call after answering the last, when
// the calls come one at a time a round trip apart.
constexpr auto kNextCallMost = std::chrono::microseconds(500);
// Events that follow one another within this long go out together (see
// protocol.hpp): a quarter of a frame, so a page that draws them once a frame
// never waits for them, and a stream of thousands a second comes to a few
// messages a frame.
constexpr auto kEventWindow = std::chrono::milliseconds(4);
// A batch goes out once it is this big, and a bigger event goes on its own:
// an event that carries the package list is not copied.
constexpr std::size_t kEventBatchBytes = 64 * 1024;

using Request = http::request<http::empty_body>;
using Response = http::response<http::string_body>;

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

// The request as a log line names it: its method and its target, redacted
// (base/redact.hpp) and cut short after kLoggedTargetBytes, between two
// characters.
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

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Whether any item of the comma-separated lists in the `field` headers
// satisfies `match`; parameters after ";" are left out when `drop_parameters`.
template <class Match>
bool any_list_item(const Request& request, http::field field, bool drop_parameters, Match match) {
  for (auto it = request.find(field); it != request.end() && it->name() == field; ++it) {
    std::string_view list = it->value();
    while (!list.empty()) {
      const std::size_t comma = list.find(',');
      std::string_view item = list.substr(0, comma);
      if (drop_parameters) item = item.substr(0, item.find(';'));
      if (match(trimmed(item))) return true;
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  return false;
}

bool accepts_encoding(const Request& request, std::string_view encoding) {
  return any_list_item(request, http::field::accept_encoding, true,
                       [&](std::string_view item) { return item == encoding; });
}

}  // namespace

class Connection {
 public:
  virtual ~Connection() = default;
  virtual void close() = 0;
};

class WebSocketSession;
class HttpSession;

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  ServerConfig config;
  std::shared_ptr<const AssetProvider> assets;
  std::string token;
  std::string host;    // "127.0.0.1:<port>"
  std::string origin;  // "http://127.0.0.1:<port>"
  std::thread thread;
  bool started = false;
  bool stopped = false;

  // On the server's thread only.
  std::unordered_map<Connection*, std::weak_ptr<Connection>> connections;
  std::unordered_map<WebSocketSession*, std::weak_ptr<WebSocketSession>> sockets;
  // The plain HTTP connections, oldest first, in two budgets: those the user
  // this program runs as opened, and all others (other users' and those whose
  // owner the system would not name). Either budget makes room only within
  // itself, so another user's flood of connections never closes the user's.
  enum Budget : std::size_t { kOwnUser, kOthers };
  std::array<std::map<std::uint64_t, std::weak_ptr<HttpSession>>, 2> http_sessions;
  std::uint64_t next_http_session = 0;
  std::size_t websocket_count = 0;
  std::uint64_t next_websocket = 0;

  // The choosers of a program without a window; made at start.
  std::shared_ptr<PageDialogs> dialogs;

  // How many refused requests are logged (server's thread only); made at start.
  std::optional<detail::LogBudget> refusal_log;
  // How many failures to accept a connection are logged; made at start.
  std::optional<detail::LogBudget> accept_failure_log;
  void log_refusal(std::string_view logged, std::string_view reason);

  // Last, so that it goes first: the handlers it still holds may touch the
  // members above as they are destroyed.
  asio::io_context io{1};
  tcp::acceptor acceptor{io};

  void accept();
  void make_room_for_http_session(Budget budget);
  void forward_event(std::string_view event, std::string_view payload);
  void close_all();

  bool shows_token(std::string_view presented) const { return base::constant_time_equal(presented, token); }
  bool has_bearer_token(const Request& request) const;
  bool has_session_subprotocol(const Request& request) const;
  bool on_server_thread() { return io.get_executor().running_in_this_thread(); }

  // A frame sent from any thread: an answer for one connection, or an event
  // for every connection that listens for it.
  struct Outgoing {
    std::weak_ptr<WebSocketSession> to;  // an answer's connection
    std::string event;                   // else the event's name
    std::shared_ptr<const std::string> frame;
  };

  // Delivers `outgoing` on the server's thread after every frame queued
  // before it. Frames from other threads are queued, so a frame of the server's
  // own thread (a cancel's "cancelled") goes out at once only when nothing is
  // waiting; otherwise it would overtake events that a worker sent first.
  void send_in_order(Outgoing outgoing);
  void deliver(const Outgoing& outgoing);
  void deliver_queued();

  // The queue of frames from other threads. One handler on the server's
  // thread delivers all that have come, rather than one handler each: the
  // answers of calls that end together reach their connection together, and
  // leave in one write.
  std::mutex outbox_mutex;
  std::vector<Outgoing> outbox;     // under outbox_mutex
  std::vector<Outgoing> delivering;  // on the server's thread only
  std::atomic<std::size_t> queued_frames{0};

  // Calls handed to the dispatcher and not answered yet; when the last came,
  // and the last that came while none was, whether its answer is still
  // awaited, and how long the server's thread waits awake for answers after
  // a call (server's thread only).
  std::atomic<std::size_t> unanswered{0};
  std::chrono::steady_clock::time_point last_called_at, called_alone_at;
  bool awaiting_answer = false;
  base::tasks::SpinWindow answer{kAnswerLeast, kAnswerMost};
  // When the server's thread last delivered a frame to one connection (an
  // answer, as a rule), and how long after one it stays awake for the next
  // call once none is unanswered: a client
  // that calls one at a time sends its next call a round trip after the
  // answer, and finds the thread still looking instead of asleep (server's
  // thread only).
  std::chrono::steady_clock::time_point answered_at;
  base::tasks::SpinWindow next_call{std::chrono::microseconds(0), kNextCallMost};
  void call_arrived();
  void run();
};

namespace {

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

}  // namespace

bool Server::Impl::has_bearer_token(const Request& request) const {
  constexpr std::string_view kScheme = "Bearer ";
  const std::string_view value = request[http::field::authorization];
  return value.starts_with(kScheme) && shows_token(value.substr(kScheme.size()));
}

bool Server::Impl::has_session_subprotocol(const Request& request) const {
  bool ours = false;
  bool token_shown = false;
  any_list_item(request, http::field::sec_websocket_protocol, false, [&](std::string_view item) {
    if (item == kSubprotocol) ours = true;
    if (item.starts_with(kSessionSubprotocolPrefix) && shows_token(item.substr(kSessionSubprotocolPrefix.size()))) {
      token_shown = true;
    }
    return false;
  });
  return ours && token_shown;
}

class WebSocketSession final : public Connection, public std::enable_shared_from_this<WebSocketSession> {
 public:
  WebSocketSession(Server::Impl& server, beast::tcp_stream stream, Request upgrade)
      : server_(server),
        registration_(server),
        number_(server.next_websocket++),
        ws_(std::move(stream)),
        upgrade_(std::move(upgrade)) {}

  ~WebSocketSession() override {
    server_.connections.erase(this);
    server_.sockets.erase(this);
    stop_showing_dialogs();
  }

  void start() {
    server_.connections.emplace(this, weak_from_this());
    beast::get_lowest_layer(ws_).expires_never();  // the WebSocket keeps its own time-outs
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = std::chrono::seconds(30);
    timeout.idle_timeout = server_.config.websocket_idle_timeout;
    timeout.keep_alive_pings = true;
    ws_.set_option(timeout);
    ws_.read_message_max(server_.config.max_inbound_message);
    ws_.next_layer().set_owner(weak_from_this());
    // A browser that offered subprotocols accepts only an answer naming one.
    ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
      response.set(http::field::sec_websocket_protocol, kSubprotocol);
    }));
    ws_.async_accept(upgrade_, [self = shared_from_this()](beast::error_code ec) { self->on_accept(ec); });
  }

  void close() override {
    closed_ = true;
    event_window_.cancel();
    beast::get_lowest_layer(ws_).close();
  }

  bool subscribed(const std::string& event) const { return subscriptions_.contains(event); }

  // Any message but an event. The events held back go before it.
  void send(std::shared_ptr<const std::string> frame) {
    flush_events();
    enqueue(std::move(frame));
  }

  // An event goes at once after a quiet spell; those that follow within the
  // window wait for its end and go together.
  void send_event(const std::shared_ptr<const std::string>& frame) {
    if (closed_) return;
    if (!window_open_) {
      enqueue(frame);
      open_event_window();
      return;
    }
    if (frame->size() >= kEventBatchBytes) return send(frame);
    events_.add(*frame);
    if (events_.size_bytes() >= kEventBatchBytes) flush_events();
  }

  // Messages go out in the order they are sent, as one text frame each; those
  // ready while a write is under way leave together in the next.
  void enqueue(std::shared_ptr<const std::string> frame) {
    auto& out = ws_.next_layer();
    // Nothing follows a close frame, nor a failed write.
    if (closed_ || out.failed() || !ws_.is_open()) return;
    const std::size_t backlog = out.queued_bytes() + frame->size();
    if (backlog > server_.config.max_outbound_backlog) {
      base::log_warn(kLogTarget, "closing a WebSocket that stopped reading ({} bytes waiting)", backlog);
      return close();
    }
    out.send_text(std::move(frame));
  }

  // Frames for this connection from any thread, in the order of the others.
  PageDialogs::Send frame_sender() {
    return [weak = weak_from_this(), server = server_.weak_from_this()](std::string text) {
      auto alive = server.lock();
      if (!alive) return;
      alive->send_in_order({.to = weak, .event = {}, .frame = std::make_shared<const std::string>(std::move(text))});
    };
  }

  // An answer callback for invoke `id`; safe to call from any thread, and
  // after the connection or the whole server is gone.
  commands::SendAnswer answer_sender(std::uint64_t id) {
    return [weak = weak_from_this(), server = server_.weak_from_this(), id](commands::Answer answer) {
      auto frame = std::make_shared<const std::string>(answer.kind == commands::Answer::Kind::Ok
                                                           ? ok_message(id, answer.json)
                                                           : err_message(id, answer.json));
      auto alive = server.lock();
      if (!alive) return;
      alive->send_in_order({.to = weak, .event = {}, .frame = std::move(frame)});
      alive->unanswered.fetch_sub(1, std::memory_order_relaxed);
    };
  }

 private:
  void on_accept(beast::error_code ec) {
    if (ec) return;
    server_.sockets.emplace(this, weak_from_this());
    read();
  }

  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  // A chooser shown only here is cancelled as soon as the connection ends,
  // not when the last frame queued for it is dropped.
  void stop_showing_dialogs() {
    if (!shows_dialogs_) return;
    shows_dialogs_ = false;
    server_.dialogs->detach(number_);
  }

  void on_read(beast::error_code ec) {
    if (ec) {
      stop_showing_dialogs();
      if (ec == websocket::error::message_too_big) {
        base::log_warn(kLogTarget, "closed a WebSocket whose message was bigger than {} bytes",
                       server_.config.max_inbound_message);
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
    const std::string text = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    handle(text);
    if (!closed_) read();
  }

  void handle(std::string_view text) {
    auto message = parse_client_message(text);
    if (!message) {
      const auto& error = message.error();
      send_text(error.id ? err_message(*error.id, json_quoted(error.message)) : error_message(error.message));
      return;
    }
    switch (message->kind) {
      case ClientMessage::Kind::Invoke: {
        commands::Call call{message->command, std::string(message->args), answer_sender(message->id)};
        server_.call_arrived();
        if (!server_.config.dispatcher->invoke(call)) {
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
        subscriptions_.insert(message->event);
        send_text(listening_message(message->id, message->event));
        return;
      case ClientMessage::Kind::Unlisten:
        subscriptions_.erase(message->event);
        return;
      case ClientMessage::Kind::Emit:
        if (auto emitted = server_.config.dispatcher->events().emit(message->event, message->payload); !emitted) {
          send_text(error_message(fmt::format("{}: {}", emitted.error(), json_quoted(message->event))));
        }
        return;
      case ClientMessage::Kind::ShowDialogs:
        if (shows_dialogs_) return;
        shows_dialogs_ = true;
        server_.dialogs->attach(number_, frame_sender());
        return;
      case ClientMessage::Kind::ListFolder:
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

  void send_text(std::string text) { send(std::make_shared<const std::string>(std::move(text))); }

  void flush_events() {
    if (!events_.empty()) enqueue(std::make_shared<const std::string>(events_.take()));
  }

  // While the window is open, events wait; at its end they go, and the
  // window stays open for another while as long as events keep coming.
  void open_event_window() {
    window_open_ = true;
    event_window_.expires_after(kEventWindow);
    event_window_.async_wait([weak = weak_from_this()](beast::error_code ec) {
      auto self = weak.lock();
      if (ec || !self || self->closed_) return;
      if (self->events_.empty()) {
        self->window_open_ = false;
        return;
      }
      self->flush_events();
      self->open_event_window();
    });
  }

  Server::Impl& server_;
  Registration registration_;
  const PageDialogs::ViewerId number_;
  bool shows_dialogs_ = false;
  websocket::stream<detail::MessageStream> ws_;
  Request upgrade_;
  beast::flat_buffer buffer_;
  bool closed_ = false;
  std::set<std::string, std::less<>> subscriptions_;
  EventBatch events_;
  asio::steady_timer event_window_{ws_.get_executor()};
  bool window_open_ = false;
};

class HttpSession final : public Connection, public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(Server::Impl& server, tcp::socket socket, std::uint64_t number, Server::Impl::Budget budget)
      : server_(server), stream_(std::move(socket)), number_(number), budget_(budget) {}

  ~HttpSession() override {
    server_.connections.erase(this);
    server_.http_sessions[budget_].erase(number_);
  }

  void start() {
    server_.connections.emplace(this, weak_from_this());
    server_.http_sessions[budget_].emplace(number_, weak_from_this());
    read();
  }

  void close() override {
    server_.http_sessions[budget_].erase(number_);
    stream_.close();
  }

  // Between requests: waiting for one that may never come.
  bool waiting() const { return waiting_; }

 private:
  void read() {
    waiting_ = true;
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    stream_.expires_after(server_.config.header_timeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    waiting_ = false;
    if (ec) return stream_.close();  // the peer left, timed out, sent what HTTP does not allow, or made room
    Request request = parser_->release();
    const std::string logged = logged_request(request);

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

    if (websocket::is_upgrade(request)) {
      if (path != kIpcPath) return not_found(request, logged);
      if (request[http::field::origin] != server_.origin) return refuse(request, logged, "foreign Origin");
      if (!server_.has_session_subprotocol(request)) return refuse(request, logged, "no valid session token");
      if (server_.websocket_count >= server_.config.max_connections) {
        base::log_warn(kLogTarget, "refused {}: {} WebSockets are open already", logged, server_.websocket_count);
        auto response = status_response(request, http::status::service_unavailable);
        response->keep_alive(false);
        return write(std::move(response));
      }
      auto session = std::make_shared<WebSocketSession>(server_, std::move(stream_), std::move(request));
      session->start();
      return;
    }

    if (path == kStartupScriptPath && server_.config.startup_script) {
      if (!server_.has_bearer_token(request)) return refuse(request, logged, "no valid session token");
      ScriptAnswer answer = server_.config.startup_script(target);
      auto response = make_response(request, static_cast<http::status>(answer.status), std::move(answer.body));
      if (!answer.content_type.empty()) response->set(http::field::content_type, answer.content_type);
      response->set(http::field::cache_control, "no-store");
      return write(std::move(response));
    }
    if (auto asset = server_.assets->find(path)) {
      if (asset->content_type.starts_with("text/html")) return serve_document(request, *asset, logged);
      const bool as_stored = asset->content_encoding.empty() || accepts_encoding(request, asset->content_encoding);
      auto body = as_stored ? std::optional<std::string>(asset->body) : decoded(*asset);
      if (!body) return internal_error(request, logged);
      auto response = make_response(request, http::status::ok, std::move(*body));
      response->set(http::field::content_type, asset->content_type);
      if (as_stored && !asset->content_encoding.empty()) response->set(http::field::content_encoding, asset->content_encoding);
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
  void serve_document(const Request& request, const Asset& asset, const std::string& logged) {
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

  // Only brotli is stored; a client without it gets the plain bytes.
  static std::optional<std::string> decoded(const Asset& asset) {
    if (asset.content_encoding != "br") return std::nullopt;
    return brotli_decompress(asset.body, asset.decoded_size);
  }

  void internal_error(const Request& request, const std::string& logged) {
    base::log_error(kLogTarget, "{}: the stored asset cannot be decoded", logged);
    write(status_response(request, http::status::internal_server_error));
  }

  std::shared_ptr<Response> make_response(const Request& request, http::status status, std::string body) {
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
  std::shared_ptr<Response> status_response(const Request& request, http::status status) {
    const auto phrase = base::http_reason_phrase(static_cast<int>(status)).value_or("");
    return make_response(request, status, fmt::format("{}\n", phrase));
  }

  void refuse(const Request& request, const std::string& logged, std::string_view reason) {
    server_.log_refusal(logged, reason);
    auto response = status_response(request, http::status::forbidden);
    response->keep_alive(false);
    write(std::move(response));
  }

  void not_found(const Request& request, const std::string& logged) {
    base::log_debug(kLogTarget, "{}: not found", logged);
    write(status_response(request, http::status::not_found));
  }

  void write(std::shared_ptr<Response> response) {
    stream_.expires_after(server_.config.http_write_timeout);
    const bool keep_alive = response->keep_alive();
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response, keep_alive](beast::error_code ec, std::size_t) {
                        if (ec || !keep_alive) return self->stream_.close();
                        self->read();
                      });
  }

  Server::Impl& server_;
  beast::tcp_stream stream_;
  const std::uint64_t number_;
  const Server::Impl::Budget budget_;
  bool waiting_ = false;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
};

void Server::Impl::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
      // Out of descriptors or memory, the next try fails at once as well:
      // tried again at once, the thread would spin and write a line each
      // time. It tries again after a pause, and the lines come from a budget.
      if (const auto unlogged = accept_failure_log->take(detail::LogBudget::Clock::now())) {
        base::log_warn(kLogTarget, "accepting a connection failed: {}{}", ec.message(),
                       *unlogged == 0 ? std::string() : fmt::format(" ({} more failures were not logged)", *unlogged));
      }
      auto pause = std::make_shared<asio::steady_timer>(io, kAcceptRetryPause);
      pause->async_wait([this, pause](beast::error_code waited) {
        if (!waited) accept();
      });
      return;
    }
    // Answers are small and follow one another closely; held back until the
    // browser acknowledges the one before (which it may delay 40 ms), they
    // would keep the page waiting. Without the option a connection is only
    // slower, so a failure to set it is let be.
    beast::error_code no_delay_failed;
    socket.set_option(tcp::no_delay(true), no_delay_failed);
    const Budget budget =
        platform::tcp_peer_user(socket.native_handle()) == platform::PeerUser::Same ? kOwnUser : kOthers;
    make_room_for_http_session(budget);
    std::make_shared<HttpSession>(*this, std::move(socket), next_http_session++, budget)->start();
    accept();
  });
}

// A new connection is as likely to be the page's as any other, and the page
// sends its request at once: the connection that has waited longest for a
// request gives way; one that is answering does only when none is waiting.
void Server::Impl::make_room_for_http_session(Budget budget) {
  auto& http_sessions = this->http_sessions[budget];
  while (http_sessions.size() >= config.max_unauthenticated) {
    std::shared_ptr<HttpSession> oldest;
    std::shared_ptr<HttpSession> oldest_waiting;
    for (auto it = http_sessions.begin(); it != http_sessions.end();) {
      auto session = it->second.lock();
      if (!session) {
        it = http_sessions.erase(it);
        continue;
      }
      if (!oldest) oldest = session;
      if (session->waiting()) {
        oldest_waiting = std::move(session);
        break;
      }
      ++it;
    }
    auto& victim = oldest_waiting ? oldest_waiting : oldest;
    if (!victim) return;
    base::log_debug(kLogTarget, "closed an HTTP connection to make room: {} are open", http_sessions.size());
    victim->close();
  }
}

void Server::Impl::log_refusal(std::string_view logged, std::string_view reason) {
  const auto unlogged = refusal_log->take(detail::LogBudget::Clock::now());
  if (!unlogged) return;
  if (*unlogged == 0) return base::log_warn(kLogTarget, "refused {}: {}", logged, reason);
  base::log_warn(kLogTarget, "refused {}: {} ({} refused before it were not logged)", logged, reason, *unlogged);
}

void Server::Impl::forward_event(std::string_view event, std::string_view payload) {
  send_in_order({.to = {}, .event = std::string(event),
                 .frame = std::make_shared<const std::string>(event_message(event, payload))});
}

void Server::Impl::send_in_order(Outgoing outgoing) {
  if (on_server_thread() && queued_frames.load() == 0) return deliver(outgoing);
  queued_frames.fetch_add(1);
  bool post = false;
  {
    std::lock_guard lock(outbox_mutex);
    // A delivery is posted exactly while the outbox holds something.
    post = outbox.empty();
    outbox.push_back(std::move(outgoing));
  }
  if (post) {
    asio::post(io, [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->deliver_queued();
    });
  }
}

void Server::Impl::call_arrived() {
  const auto now = std::chrono::steady_clock::now();
  last_called_at = now;
  // Only calls made one at a time tell how long to wait: with others in
  // flight the thread is awake anyway.
  if (unanswered.fetch_add(1, std::memory_order_relaxed) != 0) return;
  if (answered_at != decltype(answered_at)()) next_call.waited(now - answered_at);
  called_alone_at = now;
  awaiting_answer = true;
}

// A call handed to the workers is answered within microseconds when it is
// short, as most are. Sleeping until its answer is queued costs a wake-up
// that takes longer than the call (and, on a busy machine, may wait for a
// processor; on a virtual machine whose idle processors halt, tens of
// microseconds), so the thread stays awake for the answer a while after
// handing a call over, delivering whatever becomes ready. Once everything is
// answered it stays awake for the next call as long as calls have lately come
// that soon after their answers, then sleeps as usual.
void Server::Impl::run() {
  while (io.run_one() != 0) {
    for (unsigned spins = 1;; ++spins) {
      const bool waiting = unanswered.load(std::memory_order_relaxed) != 0;
      // The sockets and timers too, every so often; and the processor to any
      // thread waiting for it, which may be the worker with the answer or the
      // client with the next call.
      if (spins == 1 || queued_frames.load(std::memory_order_relaxed) != 0 || spins % 16 == 0) {
        const auto now = std::chrono::steady_clock::now();
        if (!waiting && std::exchange(awaiting_answer, false)) answer.waited(now - called_alone_at);
        const auto until = waiting ? last_called_at + answer.get() : answered_at + next_call.get();
        if (now >= until && queued_frames.load(std::memory_order_relaxed) == 0) break;
        if (spins != 1 && io.poll() == 0) std::this_thread::yield();
        if (io.stopped()) return;
      }
      base::tasks::spin_pause();
    }
  }
}

void Server::Impl::deliver_queued() {
  {
    std::lock_guard lock(outbox_mutex);
    delivering.swap(outbox);
  }
  for (const Outgoing& outgoing : delivering) {
    deliver(outgoing);
    queued_frames.fetch_sub(1);
  }
  delivering.clear();
}

void Server::Impl::deliver(const Outgoing& outgoing) {
  if (outgoing.event.empty()) {
    if (auto session = outgoing.to.lock()) session->send(outgoing.frame);
    answered_at = std::chrono::steady_clock::now();
    return;
  }
  // Sending may close a connection (a full backlog), which changes the map.
  std::vector<std::shared_ptr<WebSocketSession>> targets;
  for (const auto& [raw, weak] : sockets) {
    if (auto session = weak.lock(); session && session->subscribed(outgoing.event)) {
      targets.push_back(std::move(session));
    }
  }
  for (const auto& session : targets) session->send_event(outgoing.frame);
}

void Server::Impl::close_all() {
  beast::error_code ignored;
  acceptor.close(ignored);
  std::vector<std::shared_ptr<Connection>> open;
  for (const auto& [raw, weak] : connections) {
    if (auto connection = weak.lock()) open.push_back(std::move(connection));
  }
  for (const auto& connection : open) connection->close();
}

Server::Server() : impl_(std::make_shared<Impl>()) {}

Server::~Server() { stop(); }

std::expected<StartInfo, base::IoError> Server::start(ServerConfig config) {
  Impl& impl = *impl_;
  if (impl.started) return base::io_error(base::IoErrorKind::InvalidInput, "the server was started already");
  if (config.dispatcher == nullptr) return base::io_error(base::IoErrorKind::InvalidInput, "the server needs a dispatcher");

  std::array<std::uint8_t, kTokenBytes> token{};
  if (auto filled = base::fill_random(token); !filled) return std::unexpected(filled.error());

  beast::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  impl.acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl.acceptor.bind(endpoint, ec);
  if (!ec) impl.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    return base::io_error(base::IoErrorKind::Other, fmt::format("listening on 127.0.0.1 failed: {}", ec.message()));
  }

  const std::uint16_t port = impl.acceptor.local_endpoint().port();
  impl.config = std::move(config);
  impl.assets = impl.config.assets ? impl.config.assets : std::make_shared<PlaceholderAssets>();
  impl.refusal_log.emplace(impl.config.refusal_log_burst, impl.config.refusal_log_refill);
  impl.accept_failure_log.emplace(impl.config.refusal_log_burst, impl.config.refusal_log_refill);
  impl.token = base::to_hex(token);
  impl.host = fmt::format("127.0.0.1:{}", port);
  impl.origin = fmt::format("http://127.0.0.1:{}", port);
  auto home = platform::home_folder();
  impl.dialogs = std::make_shared<PageDialogs>(PageDialogs::Options{.home = home ? *home : std::filesystem::path("/")});
  impl.started = true;

  impl.config.dispatcher->events().set_forwarder(
      [weak = impl_->weak_from_this()](std::string_view event, std::string_view payload) {
        if (auto self = weak.lock()) self->forward_event(event, payload);
      });

  impl.accept();
  impl.thread = std::thread([&impl] {
    pthread_setname_np(pthread_self(), "server");
    impl.run();
  });
  base::log_info(kLogTarget, "listening on {}", impl.origin);
  return StartInfo{port, impl.origin, fmt::format("{}{}?token={}", impl.origin, kAuthPath, impl.token)};
}

std::shared_ptr<platform::Dialogs> Server::page_dialogs() const { return impl_->dialogs; }

std::expected<void, std::string> Server::emit(std::string_view event, std::string_view payload_json) {
  if (!impl_->started) return std::unexpected("the server is not running");
  return impl_->config.dispatcher->events().emit(event, payload_json);
}

void Server::stop() {
  Impl& impl = *impl_;
  if (!impl.started || impl.stopped) return;
  impl.stopped = true;
  impl.dialogs->shut_down();
  impl.config.dispatcher->events().set_forwarder(nullptr);
  asio::post(impl.io, [&impl] {
    impl.close_all();
    impl.io.stop();
  });
  impl.thread.join();
}

}  // namespace quelb::server
