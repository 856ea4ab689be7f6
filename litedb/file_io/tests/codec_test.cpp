/*
 * Checks the byte form of index keys and the sizes computed for BSON values. Keys go through
 * encode(), which writes into an oversized buffer and trims it, and are then read back, so writer
 * and reader are held to fixed bytes as well as to each other. Separate tests cover the space
 * reserved for a key, the inputs that reader and writer refuse, and bson_size.
 */
#include "litedb/file_io/detail/codec.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "litedb/file_io/detail/page.hpp"

namespace litedb::file_io {
namespace {

// The buffer is eight bytes longer than the reserved length and filled with 0xEE; trimming it to
// the count write_index_key returns leaves just the key. A failed write records a failure and
// yields an empty vector.
std::vector<std::uint8_t> encode(const BsonValue& key) {
  std::vector<std::uint8_t> item(index_key_length(key) + 8, 0xEE);
  auto written = write_index_key(item, 0, key);
  EXPECT_TRUE(written.has_value());
  item.resize(written.value_or(0));
  return item;
}

TEST(IndexKey, EncodingsOfTheFormat) {
  struct Row {
    BsonValue key;
    std::vector<std::uint8_t> prefix;  // the first bytes written
    std::size_t length;                // bytes written
  };
  // The string rows show the length split in two: its low eight bits fill the second byte, bits 8
  // and 9 sit on top of the type byte. 300 is 0x12C, giving 0x06 | 0x40 = 0x46 and then 0x2C; 1016
  // is 0x3F8, giving 0xC6 and 0xF8.
  const Row rows[] = {
      {BsonValue("abc"), {0x06, 0x03, 'a', 'b', 'c'}, 5},
      {BsonValue(std::string(300, 'x')), {0x46, 0x2C, 'x'}, 302},
      {BsonValue(std::string(256, 'y')), {0x46, 0x00, 'y'}, 258},
      {BsonValue(std::string(1016, 'z')), {0xC6, 0xF8}, 1018},
      {BsonValue(bson::BsonBinary{1, 2, 3}), {0x09, 0x03, 1, 2, 3}, 5},
      {BsonValue(std::int32_t{-2}), {0x02, 0xFE, 0xFF, 0xFF, 0xFF}, 5},
      {BsonValue(std::int64_t{1}), {0x03, 1, 0, 0, 0, 0, 0, 0, 0}, 9},
      {BsonValue(true), {0x0C, 0x01}, 2},
      {BsonValue::null(), {0x01}, 1},
      {BsonValue(bson::DateTime(621355968000000000)), {0x0D, 0x00, 0x80, 0xB5, 0xF7, 0xF5, 0x7F, 0x9F, 0x08}, 9},
      {BsonValue(bson::Guid(bson::Guid::Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})),
       {0x0B, 1, 2},
       17},
      {BsonValue(bson::BsonArray{BsonValue(std::int32_t{1})}), {0x08, 0x0C, 0, 0, 0, 0x10, '0', 0, 1, 0, 0, 0, 0}, 13},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key.debug_string().substr(0, 40));
    auto bytes = encode(row.key);
    // Has to end the test on failure: std::equal below walks the whole prefix and would run past a
    // shorter result.
    ASSERT_EQ(bytes.size(), row.length);
    EXPECT_TRUE(std::equal(row.prefix.begin(), row.prefix.end(), bytes.begin()));
    std::size_t end = 0;
    auto back = read_index_key(bytes, 0, &end);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(BsonValue::eq(*back, row.key));
    EXPECT_EQ(end, bytes.size());
  }
}

TEST(IndexKey, LengthsReservedForNodes) {
  // A String key of n bytes takes n + 7: the BSON payload size plus the type
  // byte and the extra length byte.
  EXPECT_EQ(index_key_length(BsonValue(std::string(10, 'a'))), 17u);
  EXPECT_EQ(index_key_length(BsonValue(std::int32_t{5})), 5u);
  // More than the 17 bytes a Guid key takes when written, so reserved and written lengths must not
  // be mixed up.
  EXPECT_EQ(index_key_length(BsonValue(bson::Guid())), 22u);
  // 1016 + 7 = 1023, the largest reservation.
  EXPECT_EQ(index_key_length(BsonValue(std::string(1016, 'a'))), MAX_INDEX_KEY_LENGTH);
}

TEST(IndexKey, InvalidKeysAreRefused) {
  struct Row {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  const Row rows[] = {
      {"type 15", {0x0F}},
      {"type 63", {0x3F}},
      {"string that is not UTF-8", {0x06, 0x02, 0xC3, 0x28}},
      {"string running past the item", {0x06, 0x05, 'a'}},
      {"decimal scale 29", {0x05, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 29, 0}},
      {"decimal reserved flag bit", {0x05, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}},
      {"date beyond the maximum", {0x0D, 0x00, 0x40, 0x37, 0xF4, 0x75, 0x28, 0xCA, 0x2B}},
      {"negative date", {0x0D, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"truncated Int64", {0x03, 1, 2}},
      {"document that does not decode", {0x07, 0x05, 0, 0, 0, 1}},
      {"nothing at all", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_FALSE(read_index_key(row.bytes, 0).has_value());
  }
}

// The 2000-byte buffer would hold this key, so lack of room is not the cause; 1024 needs eleven
// bits and the length field has ten.
TEST(IndexKey, AStringKeyAboveTheLimitIsNotWritten) {
  std::vector<std::uint8_t> item(2000, 0);
  EXPECT_FALSE(write_index_key(item, 0, BsonValue(std::string(1024, 'a'))).has_value());
}

TEST(BsonSize, SizesOfTheFormat) {
  BsonDocument one;
  one.insert("a", BsonValue(std::int32_t{1}));
  bson::BsonArray booleans(11, BsonValue(true));
  EXPECT_EQ(bson_size(BsonDocument()), 5u);
  // 5 bytes for the empty document, then type byte, "a" with its NUL, and 4 bytes of Int32: 5 + 1
  // + 2 + 4 = 12.
  EXPECT_EQ(bson_size(one), 12u);
  // Array elements are keyed by their decimal position: ten take 1 + 2 + 1 bytes, the one keyed
  // "10" takes 1 + 3 + 1, and 5 more frame the array, so 40 + 5 + 5 = 50.
  EXPECT_EQ(bson_size(BsonValue(booleans)), 50u);
}

}  // namespace
}  // namespace litedb::file_io
