#pragma once
// The byte form of documents in the database file: BSON with a 96-bit decimal,
// GUIDs as binary subtype 4 and explicit minimum and maximum values. Integers
// are little-endian, lengths signed 32-bit.
//
// Writing computes every size first and writes in one forward pass. Reading
// checks every length against what its container has left, refuses malformed
// input with a BsonReadError, and refuses nesting deeper than kMaxBsonDepth.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "litedb/bson/value.hpp"

namespace litedb::bson {

// Documents and arrays nested deeper than this are refused when read, so a
// hostile file cannot exhaust the stack.
inline constexpr int kMaxBsonDepth = 256;

// Where bytes are read from: the storage engine's reader over data-block slices,
// or a plain span. A short read is "End of Stream".
class ByteInput {
 public:
  virtual ~ByteInput() = default;
  // Copies the next n bytes into dst; false when fewer than n are left.
  virtual bool read_bytes(std::uint8_t* dst, std::size_t n) = 0;
};

// Where bytes are written to: page images, data blocks, or a growing vector.
class ByteOutput {
 public:
  virtual ~ByteOutput() = default;
  // Appends n bytes; false when the target has no room left.
  virtual bool write_bytes(const std::uint8_t* src, std::size_t n) = 0;
};

class SpanInput final : public ByteInput {
 public:
  explicit SpanInput(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool read_bytes(std::uint8_t* dst, std::size_t n) override;
  std::size_t position() const { return pos_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

class VectorOutput final : public ByteOutput {
 public:
  explicit VectorOutput(std::vector<std::uint8_t>& out) : out_(out) {}
  bool write_bytes(const std::uint8_t* src, std::size_t n) override;

 private:
  std::vector<std::uint8_t>& out_;
};

// Adapts any reader with `read_bytes(std::uint8_t*, std::size_t)` returning an
// expected-like result (the storage engine's BufferReader).
template <class Reader>
class StreamInput final : public ByteInput {
 public:
  explicit StreamInput(Reader& reader) : reader_(reader) {}
  bool read_bytes(std::uint8_t* dst, std::size_t n) override { return n == 0 || bool(reader_.read_bytes(dst, n)); }

 private:
  Reader& reader_;
};

// Adapts any writer with `write_bytes(const std::uint8_t*, std::size_t)`
// returning an expected-like result (BufferWriter, DataBlockWriter).
template <class Writer>
class StreamOutput final : public ByteOutput {
 public:
  explicit StreamOutput(Writer& writer) : writer_(writer) {}
  bool write_bytes(const std::uint8_t* src, std::size_t n) override {
    return n == 0 || bool(writer_.write_bytes(src, n));
  }

 private:
  Writer& writer_;
};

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
  // The underlying input ran out ("End of Stream").
  EndOfStream,
  // Nesting deeper than kMaxBsonDepth.
  TooDeep,
};

struct BsonReadError {
  explicit BsonReadError(BsonReadErrorKind k) : kind(k) {}
  BsonReadErrorKind kind;
  std::uint8_t byte = 0;      // UnknownElementType: the type; UnknownBinarySubtype: the subtype
  std::string key;            // DuplicateKey, ArrayIndexMismatch
  std::size_t position = 0;   // ArrayIndexMismatch: the expected index
  std::string to_string() const;
};

// A reader with a count of bytes that may still be read (or unlimited).
class LimitedReader {
 public:
  explicit LimitedReader(ByteInput& input, std::optional<std::uint64_t> limit = std::nullopt)
      : input_(input), left_(limit) {}

  std::expected<std::uint8_t, BsonReadError> read_u8();
  std::expected<std::int32_t, BsonReadError> read_i32();
  // A signed 32-bit length that must not be negative (InvalidLength).
  std::expected<std::int32_t, BsonReadError> read_length();
  std::expected<std::int64_t, BsonReadError> read_i64();
  std::expected<void, BsonReadError> read_into(std::uint8_t* dst, std::size_t n);
  // n bytes into a new buffer, grown as the bytes actually arrive so a forged
  // length cannot make it allocate more than the input holds.
  std::expected<std::vector<std::uint8_t>, BsonReadError> read_vec(std::size_t n);

  std::optional<std::uint64_t> left() const { return left_; }
  void set_left(std::optional<std::uint64_t> left) { left_ = left; }

 private:
  std::expected<void, BsonReadError> take(std::size_t n);
  ByteInput& input_;
  std::optional<std::uint64_t> left_;
};

struct BsonElement {
  std::string key;
  BsonValue value;
};

// One document or array from the reader's position; the reader ends after it.
std::expected<BsonDocument, BsonReadError> read_bson_document(LimitedReader& reader);
std::expected<BsonArray, BsonReadError> read_bson_array(LimitedReader& reader);
// One element, or nullopt at the end marker of the container.
std::expected<std::optional<BsonElement>, BsonReadError> read_bson_element(LimitedReader& reader);

// Size of a value's payload: 0 for MinValue/Null/MaxValue, 4 for Int32, the
// whole encoding for Document and Array, ...
std::uint64_t bson_size(const BsonValue& value);
std::uint64_t bson_size(const BsonDocument& document);
std::uint64_t bson_size(const BsonArray& array);

struct BsonWriteError {
  enum class Kind : std::uint8_t {
    // Above 2147483647 bytes; nothing has been written.
    ContentTooLong,
    // The target had no room ("End of Stream").
    EndOfStream,
  };
  Kind kind;
  std::uint64_t size = 0;
  // "The content size too long (<size> bytes)" or "End of Stream".
  std::string to_string() const;
};

std::expected<void, BsonWriteError> write_bson_document(const BsonDocument& document, ByteOutput& out);
std::expected<void, BsonWriteError> write_bson_array(const BsonArray& array, ByteOutput& out);
// Only the payload; containers write the type byte and key before it.
std::expected<void, BsonWriteError> write_bson_value(const BsonValue& value, ByteOutput& out);
// Writes the document at the start of `out` and returns the bytes written
// (bson_size of it), the same bytes write_bson_document writes. EndOfStream
// when `out` is too small; the bytes of `out` are then unspecified.
std::expected<std::size_t, BsonWriteError> encode_bson_document(const BsonDocument& document,
                                                                std::span<std::uint8_t> out);
// The element type byte of a value's kind (0x01 Double, ..., 0xFF MinValue).
std::uint8_t bson_type_byte(BsonType type);

// Convenience over a contiguous buffer.
std::expected<std::vector<std::uint8_t>, BsonWriteError> to_bson_bytes(const BsonDocument& document);
// Reads one document from the start of `bytes` on an unlimited reader, as the
// storage engine does; bytes after the document are ignored.
std::expected<BsonDocument, BsonReadError> from_bson_bytes(std::span<const std::uint8_t> bytes);

// One document or array from the start of `bytes` on an unlimited reader, read
// straight from the bytes: the same result and the same error as
// read_bson_document / read_bson_array over a SpanInput, only faster. On
// success `used` receives the length of the encoding.
std::expected<BsonDocument, BsonReadError> decode_bson_document(std::span<const std::uint8_t> bytes,
                                                                std::size_t* used = nullptr);
std::expected<BsonArray, BsonReadError> decode_bson_array(std::span<const std::uint8_t> bytes,
                                                          std::size_t* used = nullptr);

}  // namespace litedb::bson
