#include "app/server/server.hpp"

#include <pthread.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <fmt/format.h>

#include "app/commands/dispatcher.hpp"
#include "app/platform/home_folder.hpp"
#include "app/platform/socket_owner.hpp"
#include "app/server/detail/http_session.hpp"
#include "app/server/detail/server_impl.hpp"
#include "app/server/detail/websocket_session.hpp"
#include "app/server/page_dialogs.hpp"
#include "app/server/protocol.hpp"
#include "base/hex.hpp"
#include "base/log.hpp"
#include "base/random.hpp"

namespace quelb::server {

using tcp = boost::asio::ip::tcp;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using detail::kLogTarget;

namespace {

constexpr std::size_t kTokenBytes = 32;
// How long the server waits before it tries again to accept a connection
// after a failure (out of descriptors, most likely).
constexpr std::chrono::milliseconds kAcceptRetryPause{100};

}  // namespace

std::optional<std::string> Server::Impl::hello_nonce(const Request& request) const {
  bool ours = false;
  std::optional<std::string> nonce;
  detail::any_list_item(request, http::field::sec_websocket_protocol, false, [&](std::string_view item) {
    if (item == kSubprotocol) ours = true;
    if (item.starts_with(kHelloSubprotocolPrefix) && is_hex_256(item.substr(kHelloSubprotocolPrefix.size()))) {
      nonce = std::string(item.substr(kHelloSubprotocolPrefix.size()));
    }
    return false;
  });
  if (!ours) return std::nullopt;
  return nonce;
}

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
    make_room_for_unauthenticated(budget);
    std::make_shared<HttpSession>(*this, std::move(socket), budget)->start();
    accept();
  });
}

// A new connection is as likely to be the page's as any other, and the page
// sends its request at once: the connection that has waited longest for a
// request gives way; one that is answering, or signing in, does only when none
// is waiting.
void Server::Impl::make_room_for_unauthenticated(Budget budget) {
  auto& waiting_room = unauthenticated[budget];
  while (waiting_room.size() >= config.max_unauthenticated) {
    std::shared_ptr<detail::Unauthenticated> oldest;
    std::shared_ptr<detail::Unauthenticated> oldest_waiting;
    for (auto it = waiting_room.begin(); it != waiting_room.end();) {
      auto connection = it->second.lock();
      if (!connection) {
        it = waiting_room.erase(it);
        continue;
      }
      if (!oldest) oldest = connection;
      if (connection->waiting()) {
        oldest_waiting = std::move(connection);
        break;
      }
      ++it;
    }
    auto& victim = oldest_waiting ? oldest_waiting : oldest;
    if (!victim) return;
    base::log_debug(kLogTarget, "closed a connection that had not signed in to make room: {} are open",
                    waiting_room.size());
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
  send_in_order({.to = {},
                 .event = std::string(event),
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
  if (config.dispatcher == nullptr)
    return base::io_error(base::IoErrorKind::InvalidInput, "the server needs a dispatcher");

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
