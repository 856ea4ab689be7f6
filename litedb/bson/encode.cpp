// Encoding documents and values into contiguous bytes.

#include <bit>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "base/little_endian.hpp"
#include "litedb/bson/binary.hpp"
#include "litedb/bson/detail/format.hpp"

namespace litedb::bson {
namespace {

using detail::BinarySubtype;
using detail::ElementType;
using detail::kMaxContentLength;

// Counts the characters of an array index written in decimal, so bson_size can price the keys that
// SpanEncoder::array produces. Starting at one makes index 0 cost one digit; 10 is divided once
// and gives two.
std::size_t decimal_digits(std::size_t n) {
  std::size_t digits = 1;
  while (n >= 10) {
    n /= 10;
    ++digits;
  }
  return digits;
}

// Writes into one contiguous region without knowing sizes beforehand: each
// container's length word is filled in once its end is reached.
class SpanEncoder {
 public:
  explicit SpanEncoder(std::span<std::uint8_t> out)
      : begin_(out.data()), p_(out.data()), end_(out.data() + out.size()) {}

  std::size_t written() const { return static_cast<std::size_t>(p_ - begin_); }
  const BsonWriteError& error() const { return error_; }

  // Leaves four bytes open, writes the elements and the end marker, then goes back for the length.
  // An empty document therefore takes five bytes, and its length word says 5.
  bool document(const BsonDocument& document) {
    std::uint8_t* start = p_;
    if (!skip(4)) return false;
    for (const auto& entry : document) {
      if (!element(entry.key, entry.value)) return false;
    }
    // The marker has to be written before finish runs, because the stored length counts it.
    return u8(detail::kEndOfElements) && finish(start);
  }

  // Same layout as a document, with the positions "0", "1", "2" and so on as keys.
  bool array(const BsonArray& array) {
    std::uint8_t* start = p_;
    if (!skip(4)) return false;
    // A 64-bit index has at most 20 digits, so to_chars always fits and its error code needs no
    // look.
    char key[24];
    for (std::size_t i = 0; i < array.size(); ++i) {
      const auto r = std::to_chars(key, key + sizeof key, i);
      if (!element(std::string_view(key, static_cast<std::size_t>(r.ptr - key)), array[i])) return false;
    }
    return u8(detail::kEndOfElements) && finish(start);
  }

  // Writes the payload alone; the type byte and key come from element. Types without a payload
  // succeed without moving p_, even when the region is full.
  bool value(const BsonValue& value) {
    switch (value.type()) {
      case BsonType::MinValue:
      case BsonType::Null:
      case BsonType::MaxValue: return true;
      case BsonType::Int32: return u32(static_cast<std::uint32_t>(*value.as_int32()));
      case BsonType::Int64: return u64(static_cast<std::uint64_t>(*value.as_int64()));
      case BsonType::Double: return u64(std::bit_cast<std::uint64_t>(*value.as_double()));
      case BsonType::Decimal: {
        const auto b = value.as_decimal()->to_bytes();
        return bytes(b.data(), b.size());
      }
      case BsonType::String: {
        const std::string& s = *value.as_string();
        // The stored length includes the closing zero byte: "abc" stores 4 and takes eight bytes
        // in all.
        const std::uint64_t n = static_cast<std::uint64_t>(s.size()) + 1;
        // Tested before the length is narrowed to 32 bits below, and it also keeps the n + 4 sum
        // from wrapping.
        if (n > kMaxContentLength) return too_long(n);
        if (n + 4 > static_cast<std::uint64_t>(end_ - p_)) return no_room();
        base::le::store_u32(p_, static_cast<std::uint32_t>(n));
        std::memcpy(p_ + 4, s.data(), s.size());
        p_[4 + s.size()] = 0;
        p_ += 4 + n;
        return true;
      }
      case BsonType::Document: return document(*value.as_document());
      case BsonType::Array: return array(*value.as_array());
      case BsonType::Binary: {
        const BsonBinary& b = *value.as_binary();
        if (b.size() > kMaxContentLength) return too_long(b.size());
        // Unlike a string's, this length covers the content only, not the subtype byte: three
        // bytes of content store 3 and take eight bytes. The && chain stops at the first write
        // that finds no room, leaving its error in place.
        return u32(static_cast<std::uint32_t>(b.size())) && u8(static_cast<std::uint8_t>(BinarySubtype::Generic)) &&
               bytes(b.data(), b.size());
      }
      case BsonType::ObjectId: {
        const auto& b = value.as_object_id()->bytes();
        return bytes(b.data(), b.size());
      }
      case BsonType::Guid: {
        const auto& b = value.as_guid()->bytes();
        return u32(detail::kGuidLength) && u8(static_cast<std::uint8_t>(BinarySubtype::Guid)) &&
               bytes(b.data(), b.size());
      }
      case BsonType::Boolean: return u8(*value.as_boolean() ? 1 : 0);
      case BsonType::DateTime:
        return u64(static_cast<std::uint64_t>(detail::date_time_to_millis(*value.as_date_time())));
    }
    return true;
  }

 private:
  // Records the error and returns false, so a writer can fail in one statement; the false then
  // passes up through every enclosing container.
  bool no_room() {
    error_ = BsonWriteError{BsonWriteError::Kind::EndOfStream};
    return false;
  }
  bool too_long(std::uint64_t size) {
    error_ = BsonWriteError{BsonWriteError::Kind::ContentTooLong, size};
    return false;
  }
  // The skipped bytes keep their old content until finish stores the length there.
  bool skip(std::size_t n) {
    if (n > static_cast<std::size_t>(end_ - p_)) return no_room();
    p_ += n;
    return true;
  }
  bool bytes(const void* src, std::size_t n) {
    if (n > static_cast<std::size_t>(end_ - p_)) return no_room();
    if (n > 0) std::memcpy(p_, src, n);  // an empty payload may have no address
    p_ += n;
    return true;
  }
  bool u8(std::uint8_t v) {
    if (p_ == end_) return no_room();
    *p_++ = v;
    return true;
  }
  bool u32(std::uint32_t v) {
    if (end_ - p_ < 4) return no_room();
    base::le::store_u32(p_, v);
    p_ += 4;
    return true;
  }
  bool u64(std::uint64_t v) {
    if (end_ - p_ < 8) return no_room();
    base::le::store_u64(p_, v);
    p_ += 8;
    return true;
  }
  // Measures from the container's first byte, so the total includes the length word itself. Nested
  // containers finish before their parent, whose total then covers them.
  bool finish(std::uint8_t* start) {
    const auto total = static_cast<std::uint64_t>(p_ - start);
    if (total > kMaxContentLength) return too_long(total);
    base::le::store_u32(start, static_cast<std::uint32_t>(total));
    return true;
  }

  bool element(std::string_view key, const BsonValue& value) {
    const std::size_t n = key.size();
    // The 2 stands for the type byte and the zero after the key. This one test covers all three
    // writes below, which do not check again.
    if (n + 2 > static_cast<std::size_t>(end_ - p_)) return no_room();
    *p_++ = static_cast<std::uint8_t>(detail::element_type(value.type()));
    std::memcpy(p_, key.data(), n);
    p_ += n;
    *p_++ = 0;
    // The parameter hides the method of the same name, hence the explicit this.
    return this->value(value);
  }

  std::uint8_t* begin_;
  std::uint8_t* p_;
  std::uint8_t* end_;
  // Meaningful only after a write has returned false; until then it is just a placeholder.
  BsonWriteError error_{BsonWriteError::Kind::EndOfStream};
};

// For sizes refused from bson_size, before any encoder exists to hold the error.
std::unexpected<BsonWriteError> too_long(std::uint64_t size) {
  return std::unexpected(BsonWriteError{BsonWriteError::Kind::ContentTooLong, size});
}

}  // namespace

// Payload size without type byte or key. It must agree byte for byte with SpanEncoder::value,
// since to_bson_bytes allocates from it. The 5 is a length word plus either a string's closing
// zero or a binary's subtype byte.
std::uint64_t bson_size(const BsonValue& value) {
  switch (value.type()) {
    case BsonType::String: return value.as_string()->size() + 5;
    case BsonType::Binary: return value.as_binary()->size() + 5;
    case BsonType::Guid: return detail::kGuidLength + 5;
    case BsonType::Document: return bson_size(*value.as_document());
    case BsonType::Array: return bson_size(*value.as_array());
    // Dereferenced unchecked: a type whose payload varies in length needs its own case above.
    default: return *detail::fixed_payload_size(detail::element_type(value.type()));
  }
}

// Starts from the length word and end marker, then adds key, type byte, key terminator and payload
// per entry. One Int32 under "a" gives 5 + 1 + 2 + 4 = 12.
std::uint64_t bson_size(const BsonDocument& document) {
  std::uint64_t total = 5;
  for (const auto& entry : document) total += entry.key.size() + 2 + bson_size(entry.value);
  return total;
}

// Index keys grow with the position: eleven Nulls take 5 + 10 * 3 + 4 = 39 bytes, the last one
// having the two-digit key "10".
std::uint64_t bson_size(const BsonArray& array) {
  std::uint64_t total = 5;
  for (std::size_t i = 0; i < array.size(); ++i) total += decimal_digits(i) + 2 + bson_size(array[i]);
  return total;
}

std::string BsonWriteError::to_string() const {
  if (kind == Kind::EndOfStream) return "End of Stream";
  return fmt::format("The content size too long ({} bytes)", size);
}

// Returns the bytes used, which may be fewer than the region offers. When room runs out midway,
// the part already written stays in `out`, with the lengths of unfinished containers not filled
// in.
std::expected<std::size_t, BsonWriteError> encode_bson_document(const BsonDocument& document,
                                                                std::span<std::uint8_t> out) {
  // Only a region this large can hold content too long to store; it is then
  // refused before a byte is written.
  if (out.size() > kMaxContentLength) {
    const std::uint64_t size = bson_size(document);
    if (size > kMaxContentLength) return too_long(size);
  }
  SpanEncoder encoder(out);
  if (!encoder.document(document)) return std::unexpected(encoder.error());
  return encoder.written();
}

// Encodes a bare payload, so the type has to be kept elsewhere to read it back; a Null yields 0
// bytes. There is no size pass here: content that is too long is noticed only when the encoder
// reaches it.
std::expected<std::size_t, BsonWriteError> encode_bson_value(const BsonValue& value, std::span<std::uint8_t> out) {
  SpanEncoder encoder(out);
  if (!encoder.value(value)) return std::unexpected(encoder.error());
  return encoder.written();
}

// Walks the document twice, once to measure and once to write. The vector is returned at its
// measured size, without trimming to the written count, which relies on bson_size being exact.
std::expected<std::vector<std::uint8_t>, BsonWriteError> to_bson_bytes(const BsonDocument& document) {
  const std::uint64_t size = bson_size(document);
  if (size > kMaxContentLength) return too_long(size);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  auto written = encode_bson_document(document, bytes);
  if (!written) return std::unexpected(written.error());
  return bytes;
}

}  // namespace litedb::bson
