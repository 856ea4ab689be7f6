#pragma once
// The per-type rules of the BSON byte form, in one place for the encoder and
// the decoder: the element type bytes, the binary subtypes, payload sizes,
// the largest length, and how a date is stored.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "litedb/bson/value.hpp"

namespace litedb::bson::detail {

// The byte before an element's key.
enum class ElementType : std::uint8_t {
  Double = 0x01,
  String = 0x02,
  Document = 0x03,
  Array = 0x04,
  Binary = 0x05,  // Binary and Guid, told apart by the subtype
  ObjectId = 0x07,
  Boolean = 0x08,
  DateTime = 0x09,
  Null = 0x0A,
  Int32 = 0x10,
  Int64 = 0x12,
  Decimal = 0x13,
  MaxValue = 0x7F,
  MinValue = 0xFF,
};
// Where an element's type byte would be, this ends a document or array.
inline constexpr std::uint8_t kEndOfElements = 0x00;

// The byte after a Binary element's length.
enum class BinarySubtype : std::uint8_t {
  Generic = 0x00,
  Guid = 0x04,
};
inline constexpr std::size_t kGuidLength = 16;

// The largest length a document, array, string or binary can declare.
inline constexpr std::uint64_t kMaxContentLength = 2147483647;

// The element type a byte read from a document names; nothing for a byte
// outside the table, which no value is written as.
constexpr std::optional<ElementType> element_type(std::uint8_t byte) {
  switch (static_cast<ElementType>(byte)) {
    case ElementType::Double:
    case ElementType::String:
    case ElementType::Document:
    case ElementType::Array:
    case ElementType::Binary:
    case ElementType::ObjectId:
    case ElementType::Boolean:
    case ElementType::DateTime:
    case ElementType::Null:
    case ElementType::Int32:
    case ElementType::Int64:
    case ElementType::Decimal:
    case ElementType::MaxValue:
    case ElementType::MinValue: return static_cast<ElementType>(byte);
  }
  return std::nullopt;
}

constexpr ElementType element_type(BsonType type) {
  switch (type) {
    case BsonType::MinValue: return ElementType::MinValue;
    case BsonType::Null: return ElementType::Null;
    case BsonType::Int32: return ElementType::Int32;
    case BsonType::Int64: return ElementType::Int64;
    case BsonType::Double: return ElementType::Double;
    case BsonType::Decimal: return ElementType::Decimal;
    case BsonType::String: return ElementType::String;
    case BsonType::Document: return ElementType::Document;
    case BsonType::Array: return ElementType::Array;
    case BsonType::Binary:
    case BsonType::Guid: return ElementType::Binary;
    case BsonType::ObjectId: return ElementType::ObjectId;
    case BsonType::Boolean: return ElementType::Boolean;
    case BsonType::DateTime: return ElementType::DateTime;
    case BsonType::MaxValue: return ElementType::MaxValue;
  }
  return ElementType::Null;
}

// The payload size of a type whose payload has no length word; nothing for
// String, Document, Array and Binary.
constexpr std::optional<std::size_t> fixed_payload_size(ElementType type) {
  switch (type) {
    case ElementType::Null:
    case ElementType::MaxValue:
    case ElementType::MinValue: return 0;
    case ElementType::Boolean: return 1;
    case ElementType::Int32: return 4;
    case ElementType::Double:
    case ElementType::DateTime:
    case ElementType::Int64: return 8;
    case ElementType::ObjectId: return 12;
    case ElementType::Decimal: return 16;
    case ElementType::String:
    case ElementType::Document:
    case ElementType::Array:
    case ElementType::Binary: return std::nullopt;
  }
  return std::nullopt;
}

// A date is stored as milliseconds since the Unix epoch; what is finer than a
// millisecond is dropped. Every millisecond from 0001-01-01 up to the first
// of year 10000 reads, dates before 1970 included, so whatever is written
// comes back. The other engine stores the largest date as that first
// millisecond of year 10000, and it stands for the largest date both ways.
inline constexpr std::int64_t kFirstDateMillis = -62135596800000;  // 0001-01-01
inline constexpr std::int64_t kEndDateMillis = 253402300800000;    // 10000-01-01

constexpr std::int64_t date_time_to_millis(const DateTime& date) {
  // A date outside 0001..9999 would make the whole document unreadable, here
  // and for the other engine; it is stored as the nearest valid date.
  const std::int64_t ticks = std::clamp(date.ticks(), std::int64_t{0}, DateTime::kMaxTicks);
  if (ticks == DateTime::kMaxTicks) return kEndDateMillis;
  // Ticks are not negative here, so the division rounds down.
  return ticks / DateTime::kTicksPerMillisecond - DateTime::kUnixEpochTicks / DateTime::kTicksPerMillisecond;
}

constexpr std::optional<DateTime> date_time_from_millis(std::int64_t millis) {
  if (millis < kFirstDateMillis || millis > kEndDateMillis) return std::nullopt;
  if (millis == kEndDateMillis) return DateTime(DateTime::kMaxTicks);
  return DateTime(millis * DateTime::kTicksPerMillisecond + DateTime::kUnixEpochTicks);
}

}  // namespace litedb::bson::detail
