#pragma once
// The byte stream under the page's WebSocket (websocket_session.hpp):
// the server's messages leave through it in as few writes as the socket
// allows.
//
// Beast's WebSocket writes one message per write, and a burst of answers to
// the calls the page has in flight cost one system call (and one wake-up of
// the page) each. So the session frames its messages here itself, each as one
// unmasked, unfragmented text frame, as the WebSocket would, and every message
// that is ready while a write is under way leaves in the next write, gathered.
// Everything the WebSocket writes on its own (the handshake's answer, pongs,
// keep-alive pings, the closing handshake) passes through the same queue, so
// frames never interleave and leave in the order they were queued; the
// WebSocket's own writes complete once their bytes are on the socket, so its
// teardown follows its close frame out.
//
// The session queues its messages only while the WebSocket is open, and gives
// the stream an owner to keep alive while a write is under way. All on the
// server's thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace quelb::server::detail {

class MessageStream {
 public:
  using executor_type = boost::beast::tcp_stream::executor_type;
  using next_layer_type = boost::beast::tcp_stream;

  explicit MessageStream(boost::beast::tcp_stream stream) : stream_(std::move(stream)) {}

  // What a write under way keeps alive: the owner of the WebSocket that holds
  // this stream. Set before the WebSocket writes anything.
  void set_owner(std::weak_ptr<void> owner) { owner_ = std::move(owner); }

  executor_type get_executor() noexcept { return stream_.get_executor(); }
  next_layer_type& next_layer() noexcept { return stream_; }
  const next_layer_type& next_layer() const noexcept { return stream_; }

  template <class MutableBufferSequence, class ReadToken>
  auto async_read_some(const MutableBufferSequence& buffers, ReadToken&& token) {
    return stream_.async_read_some(buffers, std::forward<ReadToken>(token));
  }

  // The WebSocket's own writes: queued whole, complete once written.
  template <class ConstBufferSequence, class WriteToken>
  auto async_write_some(const ConstBufferSequence& buffers, WriteToken&& token) {
    return boost::asio::async_initiate<WriteToken, void(boost::beast::error_code, std::size_t)>(
        [this](auto handler, const ConstBufferSequence& buffers) {
          queue_own(boost::beast::buffers_to_string(buffers), WriteHandler(std::move(handler)));
        },
        token, buffers);
  }

  // Queues one message of the server as a text frame around `payload`;
  // dropped once a write has failed.
  void send_text(std::shared_ptr<const std::string> payload);

  // Bytes queued and not yet written.
  std::size_t queued_bytes() const { return queued_bytes_; }
  bool failed() const { return failed_; }

 private:
  using WriteHandler = boost::asio::any_completion_handler<void(boost::beast::error_code, std::size_t)>;

  struct Entry {
    std::shared_ptr<const std::string> payload;  // a message of the server's
    std::string bytes;                           // or what the WebSocket wrote
    std::array<unsigned char, 10> header{};      // the message's frame header
    std::size_t header_size = 0;
    WriteHandler done;  // the WebSocket's write, if any

    std::size_t size() const { return header_size + (payload ? payload->size() : bytes.size()); }
  };

  void queue_own(std::string bytes, WriteHandler done);
  void push(Entry entry);
  void write_queued();
  void on_written(boost::beast::error_code ec, std::size_t entries);
  void fail(boost::beast::error_code ec);

  boost::beast::tcp_stream stream_;
  std::weak_ptr<void> owner_;
  std::deque<Entry> queue_;
  std::vector<boost::asio::const_buffer> buffers_;  // the write under way
  std::size_t queued_bytes_ = 0;
  bool writing_ = false;
  bool failed_ = false;
  boost::beast::error_code error_;
};

// The closing handshake's last step: the TCP teardown of the socket below,
// once every queued frame is out (the close frame completes only then).
template <class TeardownHandler>
void async_teardown(boost::beast::role_type role, MessageStream& stream, TeardownHandler&& handler) {
  using boost::beast::async_teardown;
  async_teardown(role, stream.next_layer(), std::forward<TeardownHandler>(handler));
}

inline void teardown(boost::beast::role_type role, MessageStream& stream, boost::beast::error_code& ec) {
  using boost::beast::teardown;
  teardown(role, stream.next_layer(), ec);
}

}  // namespace quelb::server::detail
