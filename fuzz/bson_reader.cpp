// Decodes arbitrary bytes as a BSON document. Whatever decodes must encode to
// bytes of exactly its computed size, and those bytes must decode to a document
// that compares equal and encodes to the same bytes again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "litedb/bson/binary.hpp"
#include "litedb/bson/document.hpp"
#include "litedb/bson/json.hpp"

using namespace litedb::bson;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto doc = decode_bson_document(std::span<const std::uint8_t>(data, size));
  if (!doc) {
    (void)doc.error().to_string();
    return 0;
  }
  const auto bytes = to_bson_bytes(*doc);
  if (!bytes || bytes->size() != bson_size(*doc)) std::abort();

  const auto again = decode_bson_document(*bytes);
  if (!again) std::abort();
  // cmp rather than eq: a NaN double is unequal to itself under eq.
  if (BsonValue::cmp(BsonValue(*doc), BsonValue(*again)) != 0) std::abort();
  const auto bytes_again = to_bson_bytes(*again);
  if (!bytes_again || *bytes_again != *bytes) std::abort();

  // The printers and relations must cope with anything that decodes.
  (void)to_json(BsonValue(*doc));
  (void)doc->debug_string();
  (void)BsonDocument::eq(*doc, *again);
  for (const auto& entry : *doc) {
    (void)entry.value.to_i64();
    (void)BsonValue::add(entry.value, entry.value);
    (void)BsonValue::div(entry.value, entry.value);
  }
  return 0;
}
