/*
 * Reads and writes values across a chain of byte slices as if they were one run of bytes.
 * Fixed-size reads and writes go through a small local array, so a value may straddle two slices.
 * The reader knows its slices from the start and can refuse a read before moving, while the writer
 * fetches slices as it goes and may stop partway.
 */
#include "litedb/file_io/detail/buffer.hpp"

#include <algorithm>
#include <cstring>

#include "base/unicode.hpp"
#include "litedb/file_io/detail/bytes.hpp"

namespace litedb::file_io {

BufferReader::BufferReader(std::vector<ByteSpan> slices) : slices_(std::move(slices)) { settle(); }

// Afterwards either a byte is waiting at offset_ or current_ is past the last slice with offset_
// at 0. The loop also passes over empty slices.
void BufferReader::settle() {
  while (current_ < slices_.size() && offset_ == slices_[current_].size()) {
    ++current_;
    offset_ = 0;
  }
}

std::size_t BufferReader::remaining() const {
  std::size_t total = 0;
  for (std::size_t i = current_; i < slices_.size(); ++i) total += slices_[i].size();
  // Past the last slice both terms are 0, so the subtraction cannot wrap.
  return total - offset_;
}

ByteSpan BufferReader::current_slice_rest() const {
  if (current_ >= slices_.size()) return {};
  return slices_[current_].subspan(offset_);
}

StreamResult<void> BufferReader::read_bytes(std::uint8_t* destination, std::size_t n) {
  // Checking the whole length first means a read that does not fit consumes nothing.
  if (n > remaining()) return std::unexpected(EndOfStream{});
  while (n > 0) {
    ByteSpan slice = slices_[current_];
    // With slices of 3 and 5 bytes and offset_ at 1, reading 4 bytes takes 2 from the first and 2
    // from the second.
    std::size_t take = std::min(n, slice.size() - offset_);
    if (destination != nullptr) {
      std::memcpy(destination, slice.data() + offset_, take);
      destination += take;
    }
    offset_ += take;
    position_ += take;
    n -= take;
    settle();
  }
  return {};
}

StreamResult<void> BufferReader::skip(std::size_t n) { return read_bytes(nullptr, n); }

StreamResult<std::uint8_t> BufferReader::read_u8() {
  std::uint8_t b;
  if (auto r = read_bytes(&b, 1); !r) return std::unexpected(r.error());
  return b;
}

StreamResult<std::uint32_t> BufferReader::read_u32() {
  std::uint8_t b[4];
  if (auto r = read_bytes(b, 4); !r) return std::unexpected(r.error());
  return load_u32(b);
}

StreamResult<std::int32_t> BufferReader::read_i32() {
  std::uint8_t b[4];
  if (auto r = read_bytes(b, 4); !r) return std::unexpected(r.error());
  return load_i32(b);
}

StreamResult<std::int64_t> BufferReader::read_i64() {
  std::uint8_t b[8];
  if (auto r = read_bytes(b, 8); !r) return std::unexpected(r.error());
  return load_i64(b);
}

StreamResult<PageAddress> BufferReader::read_page_address() {
  std::uint8_t b[5];
  if (auto r = read_bytes(b, 5); !r) return std::unexpected(r.error());
  return PageAddress{load_u32(b), b[4]};
}

StreamResult<std::optional<std::string>> BufferReader::read_cstring() {
  std::string bytes;
  while (true) {
    auto b = read_u8();
    // If the slices end before a NUL, the bytes read so far stay consumed.
    if (!b) return std::unexpected(b.error());
    if (*b == 0) break;
    bytes.push_back(static_cast<char>(*b));
  }
  if (!base::unicode::is_valid_utf8(bytes)) return std::optional<std::string>{};
  return std::optional<std::string>{std::move(bytes)};
}

BufferWriter::BufferWriter(MutableByteSpan region) : current_(region), has_current_(!region.empty()) {}

BufferWriter::BufferWriter(SliceSource& source) : source_(&source) { take_next_slice(); }

// An empty slice marks the end for good: advance then fails before it would ask the source again.
void BufferWriter::take_next_slice() {
  offset_ = 0;
  current_ = source_ != nullptr ? source_->next_slice() : MutableByteSpan{};
  has_current_ = !current_.empty();
}

// Bytes that fit are handled before the failure: 6 bytes into a lone 4-byte region store 4, move
// position_ by 4 and return EndOfStream. A length of 0 succeeds even without a slice.
template <class Op>
StreamResult<void> BufferWriter::advance(std::size_t n, Op op) {
  while (n > 0) {
    if (!has_current_) return std::unexpected(EndOfStream{});
    std::size_t take = std::min(n, current_.size() - offset_);
    op(current_.data() + offset_, take);
    offset_ += take;
    position_ += take;
    n -= take;
    // A slice that is exactly full hands over at once, so a data block
    // writer asks for its next block as soon as one is full.
    if (offset_ == current_.size()) take_next_slice();
  }
  return {};
}

// Capturing bytes by reference lets each piece continue where the previous one ended.
StreamResult<void> BufferWriter::write_across(const std::uint8_t* bytes, std::size_t n) {
  return advance(n, [&](std::uint8_t* out, std::size_t take) {
    std::memcpy(out, bytes, take);
    bytes += take;
  });
}

// Skipped bytes keep their old content, but full slices are still handed over.
StreamResult<void> BufferWriter::skip(std::size_t n) {
  return advance(n, [](std::uint8_t*, std::size_t) {});
}

StreamResult<void> BufferWriter::write_u32(std::uint32_t v) {
  std::uint8_t b[4];
  store_u32(b, v);
  return write_bytes(b, 4);
}

StreamResult<void> BufferWriter::write_i64(std::int64_t v) {
  std::uint8_t b[8];
  store_i64(b, v);
  return write_bytes(b, 8);
}

// The layout matches read_page_address: four bytes of page id, then one of slot.
StreamResult<void> BufferWriter::write_page_address(std::uint32_t page_id, std::uint8_t slot) {
  std::uint8_t b[5];
  store_u32(b, page_id);
  b[4] = slot;
  return write_bytes(b, 5);
}

StreamResult<void> BufferWriter::write_cstring(std::string_view text) {
  // The terminator is written only once the whole text has fitted.
  if (auto r = write_bytes(text); !r) return r;
  return write_u8(0);
}

}  // namespace litedb::file_io
