#pragma once
// The byte form of documents in the database file: BSON with a 96-bit decimal,
// GUIDs as binary subtype 4 and explicit minimum and maximum values. Integers
// are little-endian, lengths signed 32-bit.
//
// Both directions work on contiguous bytes; the storage engine gathers a
// document spread over several data blocks before it decodes it. Encoding is
// one forward pass that fills in each container's length once its end is
// reached. Decoding checks every length against what its container has left,
// refuses malformed input with a BsonReadError, and refuses nesting deeper
// than kMaxBsonDepth.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "litedb/bson/value.hpp"

namespace litedb::bson {

// --- encoding ------------------------------------------------------------------

// Size of a value's payload: 0 for MinValue/Null/MaxValue, 4 for Int32, the
// whole encoding for Document and Array, ...
std::uint64_t bson_size(const BsonValue& value);
std::uint64_t bson_size(const BsonDocument& document);
std::uint64_t bson_size(const BsonArray& array);

struct BsonWriteError {
  enum class Kind : std::uint8_t {
    // Above 2147483647 bytes.
    ContentTooLong,
    // The target had no room ("End of Stream").
    EndOfStream,
  };
  Kind kind;
  std::uint64_t size = 0;
  // "The content size too long (<size> bytes)" or "End of Stream".
  std::string to_string() const;
};

// Writes the document at the start of `out` and returns the bytes written,
// bson_size of it. ContentTooLong for a document, string or binary longer than
// a length can say; EndOfStream when `out` is too small. On failure the bytes
// of `out` are unspecified.
std::expected<std::size_t, BsonWriteError> encode_bson_document(const BsonDocument& document,
                                                                std::span<std::uint8_t> out);
// Only a value's payload, which an element carries after its type byte and
// key (and an index key after its type byte).
std::expected<std::size_t, BsonWriteError> encode_bson_value(const BsonValue& value, std::span<std::uint8_t> out);
// The document in a buffer of its own.
std::expected<std::vector<std::uint8_t>, BsonWriteError> to_bson_bytes(const BsonDocument& document);

// --- decoding ------------------------------------------------------------------

// Documents and arrays nested deeper than this are refused when read, so a
// hostile file cannot exhaust the stack.
inline constexpr int kMaxBsonDepth = 256;

enum class BsonReadErrorKind {
  InvalidLength,
  UnexpectedEnd,
  LengthMismatch,
  UnknownElementType,
  InvalidUtf8,
  InvalidDecimal,
  UnterminatedString,
  DateOutOfRange,
  InvalidGuidLength,
  UnknownBinarySubtype,
  DuplicateKey,
  ArrayIndexMismatch,
  // The bytes ran out before a length said they would ("End of Stream").
  EndOfStream,
  // Nesting deeper than kMaxBsonDepth.
  TooDeep,
};

struct BsonReadError {
  explicit BsonReadError(BsonReadErrorKind k) : kind(k) {}
  BsonReadErrorKind kind;
  std::uint8_t byte = 0;     // UnknownElementType: the type; UnknownBinarySubtype: the subtype
  std::string key;           // DuplicateKey, ArrayIndexMismatch
  std::size_t position = 0;  // ArrayIndexMismatch: the expected index
  std::string to_string() const;
};

// One document or array from the start of `bytes`; bytes after it are not
// looked at. On success `used` receives the length of its encoding.
std::expected<BsonDocument, BsonReadError> decode_bson_document(std::span<const std::uint8_t> bytes,
                                                                std::size_t* used = nullptr);
std::expected<BsonArray, BsonReadError> decode_bson_array(std::span<const std::uint8_t> bytes,
                                                          std::size_t* used = nullptr);

}  // namespace litedb::bson
