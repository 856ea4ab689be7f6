#include "litedb/file_io/detail/bson_reader.hpp"

namespace litedb::file_io {

std::optional<bson::BsonDocument> read_bson_document(BufferReader& reader) {
  // A document within one block is decoded straight from it; one spread over
  // several is gathered first, which costs a copy but decodes the same way.
  ByteSpan rest = reader.current_slice_rest();
  std::vector<std::uint8_t> gathered;
  if (rest.size() != reader.remaining()) {
    gathered.resize(reader.remaining());
    BufferReader copy = reader;
    if (!copy.read_bytes(gathered.data(), gathered.size())) return std::nullopt;
    rest = gathered;
  }
  std::size_t used = 0;
  auto document = bson::decode_bson_document(rest, &used);
  if (!document || !reader.skip(used)) return std::nullopt;
  return std::move(*document);
}

std::optional<bson::BsonDocument> read_bson_document(ByteSpan bytes, std::size_t* used) {
  auto document = bson::decode_bson_document(bytes, used);
  if (!document) return std::nullopt;
  return std::move(*document);
}

std::optional<bson::BsonArray> read_bson_array(ByteSpan bytes, std::size_t* used) {
  auto array = bson::decode_bson_array(bytes, used);
  if (!array) return std::nullopt;
  return std::move(*array);
}

}  // namespace litedb::file_io
