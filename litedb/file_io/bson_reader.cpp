/*
 * Decodes BSON documents and arrays from a byte span or a block reader, turning any decoding
 * failure into an empty optional.
 */
#include "litedb/file_io/bson_reader.hpp"

namespace litedb::file_io {

std::optional<bson::BsonDocument> read_bson_document(BufferReader& reader) {
  // A document that lies within one block is decoded straight from it.
  ByteSpan rest = reader.current_slice_rest();
  // Equal sizes mean that no unread byte lies in a later slice.
  if (rest.size() == reader.remaining()) {
    std::size_t used = 0;
    auto document = read_bson_document(rest, &used);
    // A failed decode returns before the skip, so on this path the reader stays where it was.
    if (!document || !reader.skip(used)) return std::nullopt;
    return document;
  }
  bson::StreamInput<BufferReader> input(reader);
  bson::LimitedReader limited(input);
  auto document = bson::read_bson_document(limited);
  if (!document) return std::nullopt;
  return std::move(*document);
}

std::optional<bson::BsonDocument> read_bson_document(ByteSpan bytes, std::size_t* used) {
  bson::SpanInput input(bytes);
  bson::LimitedReader limited(input);
  auto document = bson::read_bson_document(limited);
  if (!document) return std::nullopt;
  // The length is written only on success; after a failure the caller's variable keeps its old
  // value.
  if (used != nullptr) *used = input.position();
  return std::move(*document);
}

std::optional<bson::BsonArray> read_bson_array(ByteSpan bytes, std::size_t* used) {
  bson::SpanInput input(bytes);
  bson::LimitedReader limited(input);
  auto array = bson::read_bson_array(limited);
  if (!array) return std::nullopt;
  if (used != nullptr) *used = input.position();
  return std::move(*array);
}

}  // namespace litedb::file_io
