/*
 * Converts index keys between BsonValue and the bytes of an index node item: a type byte, then the
 * payload. Reader and writer mirror each other, so a change to one layout needs the same change in
 * the other. String and Binary keep a ten-bit length in the type byte's top two bits and the byte
 * after it; the other types have a payload whose size follows from the type or from the payload
 * itself. The reader answers malformed bytes with nullopt, the writer a failed write with a
 * WriteError.
 */
#include "litedb/file_io/detail/codec.hpp"

#include <bit>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "litedb/file_io/detail/bson_reader.hpp"
#include "litedb/file_io/detail/bytes.hpp"
#include "litedb/file_io/detail/page.hpp"

namespace litedb::file_io {
namespace {

std::expected<void, WriteError> stream(StreamResult<void> r) {
  if (!r) return std::unexpected(WriteError{std::string(r.error().message())});
  return {};
}

}  // namespace

// The extra byte for String and Binary holds the low eight bits of their length, which
// write_index_key puts right after the type byte.
std::size_t index_key_length(const BsonValue& key) {
  std::size_t length = 1 + bson_size(key);
  if (key.is(BsonType::String) || key.is(BsonType::Binary)) length += 1;
  return length;
}

// `end` may already be set when the result is nullopt, for example after a String with invalid
// UTF-8, so it means something only together with a value.
std::optional<BsonValue> read_index_key(ByteSpan item, std::size_t offset, std::size_t* end) {
  if (offset >= item.size()) return std::nullopt;
  const std::uint8_t* p = item.data() + offset;
  std::size_t left = item.size() - offset;
  // The top two bits belong to the length of String and Binary keys and must be masked off before
  // the byte is compared with a type.
  std::uint8_t type = p[0] & 0x3F;
  // Checks that the type byte and n payload bytes fit in what is left, then sets `end` and returns
  // the payload's start. An Int32 at offset 10 needs 5 bytes and gives an end of 15.
  auto fixed = [&](std::size_t n) -> const std::uint8_t* {
    if (left < 1 + n) return nullptr;
    if (end != nullptr) *end = offset + 1 + n;
    return p + 1;
  };
  switch (static_cast<BsonType>(type)) {
    case BsonType::MinValue:
      if (!fixed(0)) return std::nullopt;
      return BsonValue::min_value();
    case BsonType::Null:
      if (!fixed(0)) return std::nullopt;
      return BsonValue::null();
    case BsonType::MaxValue:
      if (!fixed(0)) return std::nullopt;
      return BsonValue::max_value();
    case BsonType::Int32: {
      auto q = fixed(4);
      if (!q) return std::nullopt;
      return BsonValue(load_i32(q));
    }
    case BsonType::Int64: {
      auto q = fixed(8);
      if (!q) return std::nullopt;
      return BsonValue(load_i64(q));
    }
    case BsonType::Double: {
      auto q = fixed(8);
      if (!q) return std::nullopt;
      return BsonValue(std::bit_cast<double>(load_u64(q)));
    }
    case BsonType::Decimal: {
      auto q = fixed(16);
      if (!q) return std::nullopt;
      std::array<std::uint8_t, 16> bytes;
      std::memcpy(bytes.data(), q, 16);
      auto decimal = bson::Decimal128::from_bytes(bytes);
      if (!decimal) return std::nullopt;
      return BsonValue(*decimal);
    }
    case BsonType::String:
    case BsonType::Binary: {
      if (left < 2) return std::nullopt;
      // A length of 300 is stored as 1 in the top bits and 44 in the second byte: 44 + 1 * 256 =
      // 300. Two extra bits allow at most 1023.
      std::size_t length = p[1] + static_cast<std::size_t>(p[0] >> 6) * 256;
      if (left < 2 + length) return std::nullopt;
      if (end != nullptr) *end = offset + 2 + length;
      if (type == static_cast<std::uint8_t>(BsonType::Binary)) {
        return BsonValue(bson::BsonBinary(p + 2, p + 2 + length));
      }
      std::string_view text(reinterpret_cast<const char*>(p + 2), length);
      if (!base::unicode::is_valid_utf8(text)) return std::nullopt;
      return BsonValue(std::string(text));
    }
    case BsonType::Document:
    case BsonType::Array: {
      std::size_t used = 0;
      if (type == static_cast<std::uint8_t>(BsonType::Document)) {
        // The document's length is not known here, so the reader gets the whole rest of the item
        // and reports in `used` how much it consumed.
        auto document = read_bson_document(item.subspan(offset + 1), &used);
        if (!document) return std::nullopt;
        if (end != nullptr) *end = offset + 1 + used;
        return BsonValue(std::move(*document));
      }
      auto array = read_bson_array(item.subspan(offset + 1), &used);
      if (!array) return std::nullopt;
      if (end != nullptr) *end = offset + 1 + used;
      return BsonValue(std::move(*array));
    }
    case BsonType::ObjectId: {
      auto q = fixed(12);
      if (!q) return std::nullopt;
      bson::ObjectId::Bytes bytes;
      std::memcpy(bytes.data(), q, 12);
      return BsonValue(bson::ObjectId(bytes));
    }
    case BsonType::Guid: {
      auto q = fixed(16);
      if (!q) return std::nullopt;
      bson::Guid::Bytes bytes;
      std::memcpy(bytes.data(), q, 16);
      return BsonValue(bson::Guid(bytes));
    }
    case BsonType::Boolean: {
      auto q = fixed(1);
      if (!q) return std::nullopt;
      return BsonValue(q[0] != 0);
    }
    case BsonType::DateTime: {
      auto q = fixed(8);
      if (!q) return std::nullopt;
      std::uint64_t ticks = load_u64(q);
      // The unsigned comparison also turns away negative tick counts, whose top bit makes them
      // larger than kMaxTicks.
      if (ticks > static_cast<std::uint64_t>(bson::DateTime::kMaxTicks)) return std::nullopt;
      return BsonValue(bson::DateTime(static_cast<std::int64_t>(ticks)));
    }
  }
  return std::nullopt;  // type numbers 15 and above
}

// The returned count starts at `offset`, not at the item's start. `offset` must not lie beyond the
// item, as subspan requires.
std::expected<std::size_t, WriteError> write_index_key(MutableByteSpan item, std::size_t offset, const BsonValue& key) {
  BufferWriter writer(item.subspan(offset));
  auto type = static_cast<std::uint8_t>(key.type());
  if (key.is(BsonType::String) || key.is(BsonType::Binary)) {
    std::size_t length = key.is(BsonType::String) ? key.as_string()->size() : key.as_binary()->size();
    // Anything longer would lose its upper bits in the ten-bit length. The test comes before the
    // first write, so a refused key leaves the item unchanged.
    if (length > MAX_INDEX_KEY_LENGTH) return std::unexpected(WriteError{"index key too long"});
    // For a length of 300, (300 >> 8) & 3 is 1, which sets bit 6 of the type byte; the next byte
    // then gets 300 & 255 = 44.
    if (auto r = stream(writer.write_u8(static_cast<std::uint8_t>(type | (((length >> 8) & 3) << 6)))); !r) {
      return std::unexpected(r.error());
    }
    if (auto r = stream(writer.write_u8(static_cast<std::uint8_t>(length & 255))); !r)
      return std::unexpected(r.error());
    const std::uint8_t* bytes = key.is(BsonType::String)
                                    ? reinterpret_cast<const std::uint8_t*>(key.as_string()->data())
                                    : key.as_binary()->data();
    if (auto r = stream(writer.write_bytes(bytes, length)); !r) return std::unexpected(r.error());
    return writer.position();
  }
  if (auto r = stream(writer.write_u8(type)); !r) return std::unexpected(r.error());
  // Guid and DateTime differ from their BSON form: a Guid key is its bare 16 bytes without a
  // length or subtype, and a DateTime key holds ticks, not BSON's milliseconds.
  if (key.is(BsonType::Guid)) {
    const auto& bytes = key.as_guid()->bytes();
    if (auto r = stream(writer.write_bytes(bytes.data(), bytes.size())); !r) return std::unexpected(r.error());
  } else if (key.is(BsonType::DateTime)) {
    if (auto r = stream(writer.write_i64(key.as_date_time()->ticks())); !r) return std::unexpected(r.error());
  } else {
    // Every other kind's key payload is its BSON payload.
    auto written = bson::encode_bson_value(key, item.subspan(offset + writer.position()));
    if (!written) return std::unexpected(WriteError{written.error().to_string()});
    // The encoder wrote straight into the item, past the writer, so its count is added to the type
    // byte the writer has counted.
    return writer.position() + *written;
  }
  return writer.position();
}

}  // namespace litedb::file_io
