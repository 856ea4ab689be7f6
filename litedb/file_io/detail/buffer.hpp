#pragma once
// Streams over a sequence of byte slices: a document stored in a chain of data
// blocks, or a fixed region of a page, read or written as one continuous stream.
// Neither stream ever touches a byte outside its slices; running out of slices
// is the error "End of Stream".

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace litedb::file_io {

using ByteSpan = std::span<const std::uint8_t>;
using MutableByteSpan = std::span<std::uint8_t>;

struct EndOfStream {
  std::string_view message() const { return "End of Stream"; }
  friend bool operator==(const EndOfStream&, const EndOfStream&) = default;
};

template <class T>
using StreamResult = std::expected<T, EndOfStream>;

struct PageAddress {
  std::uint32_t page_id = 0xFFFFFFFF;
  std::uint8_t index = 0xFF;

  static constexpr PageAddress empty() { return {}; }
  bool is_empty() const { return page_id == 0xFFFFFFFF && index == 0xFF; }
  friend bool operator==(const PageAddress&, const PageAddress&) = default;
};

class BufferReader {
 public:
  explicit BufferReader(std::vector<ByteSpan> slices);
  explicit BufferReader(ByteSpan slice) : BufferReader(std::vector<ByteSpan>{slice}) {}

  StreamResult<void> read_bytes(std::uint8_t* destination, std::size_t n);
  StreamResult<void> skip(std::size_t n);
  StreamResult<std::uint8_t> read_u8();
  StreamResult<std::uint32_t> read_u32();
  StreamResult<std::int32_t> read_i32();
  StreamResult<std::int64_t> read_i64();
  StreamResult<PageAddress> read_page_address();
  // Bytes up to the next NUL (consumed, not returned). The inner optional is
  // empty when those bytes are not valid UTF-8; they stay consumed either way.
  StreamResult<std::optional<std::string>> read_cstring();

  std::size_t position() const { return position_; }
  // Bytes not yet read, over all remaining slices.
  std::size_t remaining() const;
  // The unread bytes of the current slice.
  ByteSpan current_slice_rest() const;

 private:
  void settle();  // moves past exhausted slices
  std::vector<ByteSpan> slices_;
  std::size_t current_ = 0;
  std::size_t offset_ = 0;
  std::size_t position_ = 0;
};

// Where a BufferWriter takes its next slice from once the current one is full.
class SliceSource {
 public:
  virtual ~SliceSource() = default;
  // The next slice, or an empty span when there is none.
  virtual MutableByteSpan next_slice() = 0;
};

class BufferWriter {
 public:
  // A writer over one fixed region and no further slice.
  explicit BufferWriter(MutableByteSpan region);
  // A writer fed by `source`; its first slice is requested at once.
  explicit BufferWriter(SliceSource& source);

  StreamResult<void> write_bytes(const std::uint8_t* bytes, std::size_t n) {
    // Most writes are a few bytes well inside the current slice.
    if (has_current_ && n < current_.size() - offset_) {
      std::memcpy(current_.data() + offset_, bytes, n);
      offset_ += n;
      position_ += n;
      return {};
    }
    return write_across(bytes, n);
  }
  StreamResult<void> write_bytes(std::string_view bytes) {
    return write_bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  StreamResult<void> skip(std::size_t n);
  StreamResult<void> write_u8(std::uint8_t v) { return write_bytes(&v, 1); }
  StreamResult<void> write_u32(std::uint32_t v);
  StreamResult<void> write_i32(std::int32_t v) { return write_u32(static_cast<std::uint32_t>(v)); }
  StreamResult<void> write_i64(std::int64_t v);
  StreamResult<void> write_page_address(std::uint32_t page_id, std::uint8_t slot);
  StreamResult<void> write_page_address(PageAddress address) {
    return write_page_address(address.page_id, address.index);
  }
  StreamResult<void> write_cstring(std::string_view text);

  std::size_t position() const { return position_; }

 private:
  StreamResult<void> write_across(const std::uint8_t* bytes, std::size_t n);
  template <class Op>
  StreamResult<void> advance(std::size_t n, Op op);
  void take_next_slice();

  SliceSource* source_ = nullptr;
  MutableByteSpan current_;
  bool has_current_ = false;
  std::size_t offset_ = 0;
  std::size_t position_ = 0;
};

}  // namespace litedb::file_io
