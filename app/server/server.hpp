#pragma once
// The transport (app/server/) between the front end and the command layer.
//
// This header: the loopback server: HTTP and the WebSocket of protocol.hpp on
// 127.0.0.1. It serves the front end's assets, signs the page in on its
// WebSocket (handing it the start-up information script there), hands every
// invoke to the command dispatcher, and carries events both ways through the
// dispatcher's event hub. The protocol and the security rules are written down
// in protocol.hpp.
//
//   Server server;
//   auto started = server.start({.dispatcher = &dispatcher, .startup_script = [&](auto target) { ... }});
//   open_window(started->auth_url);          // or print it, headless
//   server.emit("log", entry_json);
//   server.stop();                           // also on destruction

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/server/assets.hpp"
#include "base/io_error.hpp"

namespace quelb::commands {
class Dispatcher;
}

namespace quelb::platform {
class Dialogs;
}

namespace quelb::server {

// The answer of the program's own resource handler.
struct ScriptAnswer {
  unsigned status = 200;
  std::string content_type = {};  // none when empty
  std::string body = {};
};

struct ServerConfig {
  // Required; must outlive the server.
  commands::Dispatcher* dispatcher = nullptr;
  // The front end's files; null serves the placeholder page.
  std::shared_ptr<const AssetProvider> assets;
  // The start-up script ("/global-info.js" of the program's own scheme,
  // given as the target) that a page asks for when it signs in; called then,
  // on the server's thread, so it must not wait for anything. Null, or an
  // answer other than 200, hands over none.
  std::function<ScriptAnswer(std::string_view target)> startup_script = {};
  // The page a browser is sent to when it signs in, asked at each sign-in;
  // null sends it to "/".
  std::function<std::string()> start_page = {};

  // WebSockets of the signed-in page.
  std::size_t max_connections = 64;
  // Connections that have not proved the session: every plain HTTP
  // connection, and a WebSocket until its page has signed in. The user's own connections and everyone else's have this
  // many each. When a budget is taken, its connection that has waited longest
  // for its next request makes room for a new one, so that connections which
  // never finish a request cannot keep the page out, and another user's cannot
  // touch the user's at all.
  std::size_t max_unauthenticated = 16;
  std::size_t max_inbound_message = 16 * 1024 * 1024;
  // Answers and events queued for one WebSocket beyond this close it: the
  // front end is not reading.
  std::size_t max_outbound_backlog = 1024 * 1024 * 1024;
  // How long an HTTP connection may take to send a request's header, and stay
  // idle between requests; and how long a WebSocket has to sign in.
  std::chrono::seconds header_timeout{5};
  // How long writing an answer may take.
  std::chrono::seconds http_write_timeout{30};
  // Requests the server refuses, and failures to accept a connection, are each
  // logged at most this many at once, and one more for every
  // `refusal_log_refill` that passes (detail/log_budget.hpp).
  std::uint64_t refusal_log_burst = 20;
  std::chrono::milliseconds refusal_log_refill{6000};
  // A silent WebSocket is pinged after half of this and closed after all of it.
  std::chrono::seconds websocket_idle_timeout{60};
};

struct StartInfo {
  std::uint16_t port = 0;
  std::string base_url;  // "http://127.0.0.1:<port>"
  std::string auth_url;  // base_url + "/auth?token=<hex>": a secret, never log it
};

class Server {
 public:
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on 127.0.0.1 with an ephemeral port and a new token, and starts
  // the server's thread. Once per server.
  std::expected<StartInfo, base::IoError> start(ServerConfig config);

  // The dialogs of a program without a window: choosers shown by the signed-in
  // pages (page_dialogs.hpp). Null before start.
  std::shared_ptr<platform::Dialogs> page_dialogs() const;

  // Sends an event to the back end's listeners and every subscribed
  // connection; fails for an invalid event name. `payload_json` is JSON text.
  std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json);

  // Closes every connection and joins the server's thread. Calls still running
  // on the pool are answered into the void.
  void stop();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace quelb::server
