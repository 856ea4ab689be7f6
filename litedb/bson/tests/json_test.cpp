/*
 * Checks the exact JSON text that to_json gives for values of the BSON kinds, using a table of
 * values and expected strings. Kinds that plain JSON lacks are expected as an object with one
 * member whose name starts with a dollar sign, while strings and keys are expected verbatim. The
 * overload that takes a buffer is checked separately.
 */
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "litedb/bson/document.hpp"
#include "litedb/bson/json.hpp"

namespace litedb::bson {
namespace {

TEST(ExtendedJson, TextOfEveryKind) {
  BsonDocument d;
  d.insert("a", 1);
  d.insert("b", BsonArray{true, BsonValue::null()});
  BsonDocument raw;
  raw.insert("k\"", "q\"\\");
  // Only the first and the last byte are set, so the expected text ab00...01 shows that the bytes
  // are printed in stored order, with no group reversed.
  Guid::Bytes g{};
  g[0] = 0xAB;
  g[15] = 0x01;
  struct Row {
    BsonValue v;
    std::string text;
  };
  const std::vector<Row> rows = {
      {BsonDocument(), "{}"},
      {BsonArray{}, "[]"},
      {d, R"({"a":1,"b":[true,null]})"},
      {BsonValue::min_value(), R"({"$minValue":"1"})"},
      {BsonValue::max_value(), R"({"$maxValue":"1"})"},
      {BsonValue::null(), "null"},
      {-7, "-7"},
      {std::int64_t{5}, R"({"$numberLong":"5"})"},
      {BsonValue(*Decimal128::make(150, 0, 2, true)), R"({"$numberLong":"-1.50"})"},
      {0.1, "0.1"},
      {1.0, "1"},
      {1e21, "1000000000000000000000"},
      {1e23, "100000000000000000000000"},  // shortest digits, not the binary value 99999999999999991611392
      {2.5e-7, "0.00000025"},
      {-0.0, "-0"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {"say \"hi\" \\ \xC3\xA9", "\"say \"hi\" \\ \xC3\xA9\""},  // nothing escaped
      {raw, "{\"k\"\":\"q\"\\\"}"},
      {BsonBinary{1, 2, 3}, R"({"$binary":"AQID"})"},
      {BsonBinary{0xFF}, R"({"$binary":"/w=="})"},
      {BsonBinary{0xFF, 0xEE}, R"({"$binary":"/+4="})"},
      {BsonBinary{}, R"({"$binary":""})"},
      {ObjectId(ObjectId::Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 255}), R"({"$oid":"000102030405060708090aff"})"},
      {Guid(g), R"({"$guid":"ab000000000000000000000000000001"})"},
      {false, "false"},
      {DateTime(DateTime::kUnixEpochTicks), R"({"$date":"1970-01-01T00:00:00.0000000Z"})"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.v.debug_string());
    EXPECT_EQ(to_json(r.v), r.text);
  }
  // The buffer starts with text in it, because only then does the result show that to_json appends
  // and does not overwrite.
  std::string buffer = "x=";
  to_json(BsonValue(2), buffer);
  EXPECT_EQ(buffer, "x=2");
}

}  // namespace
}  // namespace litedb::bson
