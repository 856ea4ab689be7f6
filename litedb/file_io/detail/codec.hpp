#pragma once
// Values in the data file: the BSON payload writer with its size function, and
// the index key encoding of index node items.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "litedb/bson/binary.hpp"
#include "litedb/bson/value.hpp"
#include "litedb/file_io/detail/buffer.hpp"

namespace litedb::file_io {

using bson::BsonArray;
using bson::BsonDocument;
using bson::BsonType;
using bson::BsonValue;

using bson::bson_size;

// Why a value could not be written.
struct WriteError {
  std::string message;
};

// Length of a value as an index key: 1 + payload size, + 1 for String and
// Binary. Keys longer than MAX_INDEX_KEY_LENGTH cannot be stored.
std::size_t index_key_length(const BsonValue& key);

// Reads the key at `offset` of an index node item. Nothing when the bytes do not
// hold a valid key (unknown type, invalid UTF-8, bad Decimal, DateTime out of
// range, an embedded document that does not decode, or bytes past the item).
// `end` receives the offset after the key.
std::optional<BsonValue> read_index_key(ByteSpan item, std::size_t offset, std::size_t* end = nullptr);

// Writes the key at `offset` of an item and returns the bytes written. The item
// must have room for index_key_length(key) bytes; String and Binary keys above
// 1023 bytes are refused by the callers.
std::expected<std::size_t, WriteError> write_index_key(MutableByteSpan item, std::size_t offset, const BsonValue& key);

}  // namespace litedb::file_io
