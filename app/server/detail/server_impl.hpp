#pragma once
// The loopback server's shared state (Server::Impl), what its two kinds of
// connection have in common, and the request helpers they share. The plain
// HTTP connection is in http_session.hpp, the page's WebSocket in
// websocket_session.hpp; server.cpp accepts connections and delivers the
// frames of other threads. Everything here runs on the server's thread unless
// a member says otherwise.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>

#include "app/server/detail/log_budget.hpp"
#include "app/server/page_dialogs.hpp"
#include "app/server/server.hpp"
#include "base/random.hpp"
#include "base/tasks.hpp"

namespace quelb::server::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

using Request = http::request<http::empty_body>;
using Response = http::response<http::string_body>;

inline constexpr std::string_view kLogTarget = "QUELB::server";

// How long the server's thread waits awake for the answer of a call it has
// just handed to the workers (Server::Impl::run): at least the least, and up
// to the most while the answers of calls made one at a time take longer (see
// base::tasks::SpinWindow); past that, the wake-up is small beside the call.
inline constexpr auto kAnswerLeast = std::chrono::microseconds(50);
inline constexpr auto kAnswerMost = std::chrono::microseconds(250);
// How long it may wait awake for the next call after answering the last, when
// the calls come one at a time a round trip apart.
inline constexpr auto kNextCallMost = std::chrono::microseconds(500);

// Whether any item of the comma-separated lists in the `field` headers
// satisfies `match`; parameters after ";" are left out when `drop_parameters`.
template <class Match>
bool any_list_item(const Request& request, http::field field, bool drop_parameters, Match match) {
  const auto trimmed = [](std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
  };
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

class Connection {
 public:
  virtual ~Connection() = default;
  virtual void close() = 0;
};

// A connection that has not signed in: a plain HTTP connection, or a
// WebSocket whose page has not proved the session yet. It counts against its
// budget (Server::Impl::unauthenticated) until it signs in or ends.
class Unauthenticated : public Connection {
 public:
  // Waiting for a request that may never come, rather than at work on one.
  virtual bool waiting() const = 0;
};

// The request as a log line names it: its method and its target, redacted
// (base/redact.hpp) and cut short, between two characters.
std::string logged_request(const Request& request);

class WebSocketSession;
class HttpSession;

}  // namespace quelb::server::detail

namespace quelb::server {

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  using Connection = detail::Connection;
  using HttpSession = detail::HttpSession;
  using WebSocketSession = detail::WebSocketSession;
  using Request = detail::Request;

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
  // The signed-in WebSockets.
  std::unordered_map<WebSocketSession*, std::weak_ptr<WebSocketSession>> sockets;
  // The connections that have not signed in, oldest first, in two budgets:
  // those the user this program runs as opened, and all others (other users'
  // and those whose owner the system would not name). Either budget makes
  // room only within itself, so another user's flood of connections never
  // closes the user's.
  enum Budget : std::size_t { kOwnUser, kOthers };
  std::array<std::map<std::uint64_t, std::weak_ptr<detail::Unauthenticated>>, 2> unauthenticated;
  std::uint64_t next_unauthenticated = 0;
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
  detail::asio::io_context io{1};
  detail::tcp::acceptor acceptor{io};

  void accept();
  void make_room_for_unauthenticated(Budget budget);
  void forward_event(std::string_view event, std::string_view payload);
  void close_all();

  bool shows_token(std::string_view presented) const { return base::constant_time_equal(presented, token); }
  // The page's nonce, from a WebSocket upgrade that offers our subprotocol and
  // a well-formed nonce (protocol.hpp).
  std::optional<std::string> hello_nonce(const Request& request) const;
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
  std::vector<Outgoing> outbox;      // under outbox_mutex
  std::vector<Outgoing> delivering;  // on the server's thread only
  std::atomic<std::size_t> queued_frames{0};

  // Calls handed to the dispatcher and not answered yet; when the last came,
  // and the last that came while none was, whether its answer is still
  // awaited, and how long the server's thread waits awake for answers after
  // a call (server's thread only).
  std::atomic<std::size_t> unanswered{0};
  std::chrono::steady_clock::time_point last_called_at, called_alone_at;
  bool awaiting_answer = false;
  base::tasks::SpinWindow answer{detail::kAnswerLeast, detail::kAnswerMost};
  // When the server's thread last delivered a frame to one connection (an
  // answer, as a rule), and how long after one it stays awake for the next
  // call once none is unanswered: a client
  // that calls one at a time sends its next call a round trip after the
  // answer, and finds the thread still looking instead of asleep (server's
  // thread only).
  std::chrono::steady_clock::time_point answered_at;
  base::tasks::SpinWindow next_call{std::chrono::microseconds(0), detail::kNextCallMost};
  void call_arrived();
  void run();
};

}  // namespace quelb::server
