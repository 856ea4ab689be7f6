#pragma once
// A small blocking HTTP and WebSocket client for the server tests, on Beast.
// Every socket gets a receive time-out, so a missing answer fails the test
// instead of hanging it: a guard, generous enough for a busy machine.

#include <sys/socket.h>
#include <sys/time.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "app/server/protocol.hpp"
#include "base/hex.hpp"
#include "base/random.hpp"
#include "base/testing/wait.hpp"

namespace quelb::server::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

using Headers = std::vector<std::pair<std::string, std::string>>;

inline void connect_with_timeout(asio::io_context& io, tcp::socket& socket, std::uint16_t port) {
  socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
  timeval timeout{base::testing::kPatience.count(), 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  (void)io;
}

struct HttpResult {
  unsigned status = 0;
  http::response<http::string_body> response;
  std::string header(http::field field) const { return std::string(response[field]); }
};

// One request; `host` empty sends "127.0.0.1:<port>", "-" sends none.
inline HttpResult http_request(std::uint16_t port, http::verb method, std::string target, Headers headers = {},
                               std::string host = "") {
  asio::io_context io;
  tcp::socket socket(io);
  connect_with_timeout(io, socket, port);
  http::request<http::string_body> request(method, target, 11);
  if (host.empty()) host = "127.0.0.1:" + std::to_string(port);
  if (host != "-") request.set(http::field::host, host);
  // Inserted, not set: a test may send a header twice, our Host among them.
  for (const auto& [name, value] : headers) request.insert(name, value);
  request.prepare_payload();
  http::write(socket, request);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  if (method == http::verb::head) parser.skip(true);
  http::read(socket, buffer, parser);
  HttpResult result;
  result.response = parser.release();
  result.status = result.response.result_int();
  return result;
}

inline HttpResult http_get(std::uint16_t port, std::string target, Headers headers = {}, std::string host = "") {
  return http_request(port, http::verb::get, std::move(target), std::move(headers), std::move(host));
}

// The token from a printed or opened sign-in address "…/auth?token=<hex>".
inline std::string token_of(std::string_view auth_url) {
  return std::string(auth_url.substr(auth_url.find("token=") + 6));
}

// A nonce as the page makes them: 32 random bytes as hex.
inline std::string fresh_nonce() {
  std::array<std::uint8_t, 32> bytes{};
  (void)base::fill_random(bytes);
  return base::to_hex(bytes);
}

// What the page offers as subprotocols on its WebSocket, with its nonce.
inline std::string hello_protocols(std::string_view nonce) { return "quelb, quelb-hello." + std::string(nonce); }

// The page's sign-in with the session's token (protocol.hpp).
struct SignIn {
  std::string token;
  bool startup = false;  // asks for the start-up script
};

class WsClient {
 public:
  // Connects and signs in as the page does: offers a fresh nonce, takes the
  // program's hello, goes on only if its proof holds for `sign_in.token`, and
  // signs in with the page's proof. signed_in() says whether all of it went
  // through; the acknowledgement is read here, and the next message is the
  // first after it.
  WsClient(std::uint16_t port, const SignIn& sign_in, std::optional<std::string> origin)
      : WsClient(port, sign_in, std::move(origin), fresh_nonce()) {}

 private:
  WsClient(std::uint16_t port, const SignIn& sign_in, std::optional<std::string> origin, std::string nonce)
      : WsClient(port, hello_protocols(nonce), std::move(origin)) {
    nonce_ = std::move(nonce);
    if (!open()) return;
    auto hello = receive();
    if (!hello) return;
    hello_ = *hello;
    const std::string server_nonce = field_of(*hello, "nonce");
    if (field_of(*hello, "proof") != session_proof(sign_in.token, ProofRole::Program, nonce_, server_nonce)) return;
    proved_ = true;
    const std::string proof = session_proof(sign_in.token, ProofRole::Page, nonce_, server_nonce);
    send(sign_in.startup ? R"({"type":"sign-in","proof":")" + proof + R"(","startup":true})"
                         : R"({"type":"sign-in","proof":")" + proof + R"("})");
    auto answer = receive();
    if (!answer) return;
    signed_in_answer_ = *answer;
    signed_in_ = answer->starts_with(R"({"type":"signed-in")");
  }

 public:
  // Connects and upgrades, offering `protocols` (a Sec-WebSocket-Protocol
  // value); on a refused upgrade, refused_status() says why.
  WsClient(std::uint16_t port, std::optional<std::string> protocols, std::optional<std::string> origin,
           std::string host = "", Headers headers = {})
      : io_(std::make_unique<asio::io_context>()), ws_(*io_) {
    connect_with_timeout(*io_, ws_.next_layer(), port);
    ws_.read_message_max(0);  // no limit on what the server sends
    // Counted apart from the client, which moves.
    ws_.control_callback([pongs = pongs_](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong) ++*pongs;
    });
    ws_.set_option(websocket::stream_base::decorator([protocols, origin, headers](websocket::request_type& request) {
      if (protocols) request.set(http::field::sec_websocket_protocol, *protocols);
      if (origin) request.set(http::field::origin, *origin);
      for (const auto& [name, value] : headers) request.set(name, value);
    }));
    if (host.empty()) host = "127.0.0.1:" + std::to_string(port);
    beast::error_code ec;
    ws_.handshake(response_, host, "/ipc", ec);
    if (ec) refused_status_ = response_.result_int();
  }

  bool open() const { return refused_status_ == 0; }
  unsigned refused_status() const { return refused_status_; }
  // For a client made with a SignIn: whether the program's hello proved the
  // token, and whether the sign-in went through; the nonce offered, the hello
  // and the answer to the sign-in as they came.
  bool program_proved() const { return proved_; }
  bool signed_in() const { return signed_in_; }
  const std::string& nonce() const { return nonce_; }
  const std::string& hello() const { return hello_; }
  const std::string& signed_in_answer() const { return signed_in_answer_; }

  // The text of a string member of a flat JSON object of the server's.
  static std::string field_of(std::string_view message, std::string_view name) {
    const std::string key = "\"" + std::string(name) + "\":\"";
    const std::size_t at = message.find(key);
    if (at == std::string_view::npos) return {};
    const std::size_t start = at + key.size();
    return std::string(message.substr(start, message.find('"', start) - start));
  }
  const websocket::response_type& handshake_response() const { return response_; }

  void send(const std::string& text) { ws_.write(asio::buffer(text)); }
  // One message in two frames, the second `tail` bytes long. The server judges
  // a message's size at each frame's header and closes at once: written whole,
  // a refused message's bytes still on the way make its close a reset, which
  // fails the write and loses the close frame.
  void send_in_two_frames(std::string_view text, std::size_t tail) {
    ws_.write_some(false, asio::buffer(text.substr(0, text.size() - tail)));
    ws_.write_some(true, asio::buffer(text.substr(text.size() - tail)));
  }
  void ping() { ws_.ping({}); }
  void send_binary(const std::string& bytes) {
    ws_.binary(true);
    ws_.write(asio::buffer(bytes));
    ws_.binary(false);
  }

  // The next message, or nullopt once the server has closed the connection
  // (close_reason() then holds its code). The events of a frame that holds
  // several come one by one, each as its own text.
  std::optional<std::string> receive() {
    if (held_.empty()) {
      auto frame = receive_frame();
      if (!frame) return std::nullopt;
      for (auto& part : split_frame(*frame)) held_.push_back(std::move(part));
    }
    std::string next = std::move(held_.front());
    held_.pop_front();
    return next;
  }

  // The next frame as it came.
  std::optional<std::string> receive_frame() {
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws_.read(buffer, ec);
    if (ec) return std::nullopt;
    return beast::buffers_to_string(buffer.data());
  }

  // A frame's messages: the frame itself, or the texts of a JSON array's
  // elements.
  static std::vector<std::string> split_frame(const std::string& frame) {
    if (frame.empty() || frame.front() != '[') return {frame};
    std::vector<std::string> parts;
    std::size_t start = 1;
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 1; i + 1 < frame.size(); ++i) {
      const char c = frame[i];
      if (in_string) {
        if (c == '\\') ++i;
        else if (c == '"') in_string = false;
      } else if (c == '"') {
        in_string = true;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        --depth;
      } else if (c == ',' && depth == 0) {
        parts.push_back(frame.substr(start, i - start));
        start = i + 1;
      }
    }
    parts.push_back(frame.substr(start, frame.size() - 1 - start));
    return parts;
  }

  // The next message if one comes within `limit`; otherwise the connection is
  // shut down and nullopt answered. (Asio waits out the socket's own receive
  // time-out and reads on, so a long wait is bounded here.)
  std::optional<std::string> receive_within(std::chrono::seconds limit) {
    auto next = std::async(std::launch::async, [this] { return receive(); });
    if (next.wait_for(limit) == std::future_status::ready) return next.get();
    ::shutdown(ws_.next_layer().native_handle(), SHUT_RDWR);
    next.wait();
    return std::nullopt;
  }

  websocket::close_reason close_reason() const { return ws_.reason(); }
  // Pongs read so far, between the messages.
  std::size_t pongs() const { return *pongs_; }

 private:
  std::unique_ptr<asio::io_context> io_;
  websocket::stream<tcp::socket> ws_;
  websocket::response_type response_;
  unsigned refused_status_ = 0;
  std::string nonce_, hello_, signed_in_answer_;
  bool proved_ = false;
  bool signed_in_ = false;
  std::shared_ptr<std::size_t> pongs_ = std::make_shared<std::size_t>(0);
  std::deque<std::string> held_;
};

}  // namespace quelb::server::testing
