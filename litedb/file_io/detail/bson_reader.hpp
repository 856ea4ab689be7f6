#pragma once
// Reading the BSON documents of a data file (stored documents, the collections
// document, Document and Array index keys) from the page streams.

#include <optional>

#include "litedb/bson/binary.hpp"
#include "litedb/bson/value.hpp"
#include "litedb/file_io/detail/buffer.hpp"

namespace litedb::file_io {

// Reads one document from the reader's position and leaves the reader after
// it; nothing when the bytes do not decode.
std::optional<bson::BsonDocument> read_bson_document(BufferReader& reader);

// One document or array at the start of `bytes`; `used` receives its length.
std::optional<bson::BsonDocument> read_bson_document(ByteSpan bytes, std::size_t* used);
std::optional<bson::BsonArray> read_bson_array(ByteSpan bytes, std::size_t* used);

}  // namespace litedb::file_io
