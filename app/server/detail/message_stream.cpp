#include "app/server/detail/message_stream.hpp"

#include <span>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

namespace quelb::server::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

// Buffers in one write: what the socket takes in one system call.
constexpr std::size_t kMaxBuffers = 64;

}  // namespace

void MessageStream::send_text(std::shared_ptr<const std::string> payload) {
  if (failed_) return;
  Entry entry;
  // FIN and the text opcode; a server's frames are not masked.
  const std::uint64_t length = payload->size();
  entry.header[0] = 0x81;
  if (length < 126) {
    entry.header[1] = static_cast<unsigned char>(length);
    entry.header_size = 2;
  } else if (length <= 0xffff) {
    entry.header[1] = 126;
    entry.header[2] = static_cast<unsigned char>(length >> 8);
    entry.header[3] = static_cast<unsigned char>(length);
    entry.header_size = 4;
  } else {
    entry.header[1] = 127;
    for (int i = 0; i < 8; ++i) entry.header[2 + i] = static_cast<unsigned char>(length >> (56 - 8 * i));
    entry.header_size = 10;
  }
  entry.payload = std::move(payload);
  push(std::move(entry));
}

void MessageStream::queue_own(std::string bytes, WriteHandler done) {
  if (failed_) {
    asio::post(stream_.get_executor(), [done = std::move(done), ec = error_]() mutable { std::move(done)(ec, 0); });
    return;
  }
  // Constructed, never assigned: this Asio's any_completion_handler cannot be
  // move-assigned.
  push(Entry{.payload = nullptr, .bytes = std::move(bytes), .header = {}, .header_size = 0, .done = std::move(done)});
}

void MessageStream::push(Entry entry) {
  queued_bytes_ += entry.size();
  queue_.push_back(std::move(entry));
  write_queued();
}

void MessageStream::write_queued() {
  if (writing_ || failed_ || queue_.empty()) return;
  auto owner = owner_.lock();
  if (!owner) return;  // the session is going, and its socket with it
  buffers_.clear();
  std::size_t entries = 0;
  for (const Entry& entry : queue_) {
    if (buffers_.size() + 2 > kMaxBuffers) break;
    if (entry.header_size != 0) buffers_.emplace_back(entry.header.data(), entry.header_size);
    buffers_.push_back(entry.payload ? asio::buffer(*entry.payload) : asio::buffer(entry.bytes));
    ++entries;
  }
  writing_ = true;
  asio::async_write(
      stream_.socket(), std::span<const asio::const_buffer>(buffers_),
      [this, owner = std::move(owner), entries](beast::error_code ec, std::size_t) { on_written(ec, entries); });
}

void MessageStream::on_written(beast::error_code ec, std::size_t entries) {
  if (ec) return fail(ec);
  // Off the queue before any completion runs: the WebSocket may queue its next
  // frame from one, which starts the next write.
  std::vector<WriteHandler> completed;
  std::vector<std::size_t> sizes;
  for (std::size_t i = 0; i < entries; ++i) {
    Entry& entry = queue_.front();
    queued_bytes_ -= entry.size();
    if (entry.done) {
      sizes.push_back(entry.bytes.size());
      completed.push_back(std::move(entry.done));
    }
    queue_.pop_front();
  }
  writing_ = false;
  for (std::size_t i = 0; i < completed.size(); ++i) std::move(completed[i])(beast::error_code(), sizes[i]);
  write_queued();
}

void MessageStream::fail(beast::error_code ec) {
  failed_ = true;
  writing_ = false;
  error_ = ec;
  std::vector<WriteHandler> waiting;
  for (Entry& entry : queue_) {
    if (entry.done) waiting.push_back(std::move(entry.done));
  }
  queue_.clear();
  queued_bytes_ = 0;
  for (auto& done : waiting) std::move(done)(ec, 0);
}

}  // namespace quelb::server::detail
