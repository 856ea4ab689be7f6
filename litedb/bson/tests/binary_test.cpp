/*
 * Pins the binary form of documents byte by byte and checks that reading undoes writing. Small
 * helpers assemble the expected or malformed bytes by hand, so they don't depend on the encoder
 * under test. The writer tests compare its output with those bytes, the round-trip test feeds its
 * output to the decoder, and the reader tests give the decoder handmade input and check the value
 * or the kind of error. Most cases sit in tables whose rows are traced by name or content, so a
 * failure says which row broke.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/hex.hpp"
#include "litedb/bson/binary.hpp"
#include "litedb/bson/document.hpp"

namespace litedb::bson {
namespace {

// "0C 00 'a' 00" -> bytes; text between single quotes is taken as ASCII.
std::vector<std::uint8_t> B(std::string_view written) {
  std::vector<std::uint8_t> out;
  std::size_t i = 0;
  while (i < written.size()) {
    const char c = written[i];
    if (c == ' ') {
      ++i;
    } else if (c == '\'') {
      // The closing quote must be present, since the search result is used unchecked. The quotes
      // themselves are not copied and no zero is added, so a key needs its own 00: "'a' 00" gives
      // 61 00.
      const std::size_t end = written.find('\'', i + 1);
      out.insert(out.end(), written.begin() + static_cast<std::ptrdiff_t>(i + 1),
                 written.begin() + static_cast<std::ptrdiff_t>(end));
      i = end + 1;
    } else {
      // Two characters are taken as one hexadecimal byte, so digits must come in pairs. std::stoul
      // throws if the first one is not a hexadecimal digit.
      out.push_back(static_cast<std::uint8_t>(std::stoul(std::string(written.substr(i, 2)), nullptr, 16)));
      i += 2;
    }
  }
  return out;
}

// The low 32 bits, least significant byte first. The wide parameter lets callers pass a computed
// size without a cast, and a negative number comes out in two's complement: -2 gives FE FF FF FF.
std::vector<std::uint8_t> le32(std::int64_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  return {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u >> 16),
          static_cast<std::uint8_t>(u >> 24)};
}

// Eight bytes, least significant first, used for the millisecond counts of dates. le64(-1) is
// eight times FF.
std::vector<std::uint8_t> le64(std::int64_t v) {
  std::vector<std::uint8_t> out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i)));
  return out;
}

std::vector<std::uint8_t> cat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A document around the given element bytes, with a correct length word.
std::vector<std::uint8_t> doc_of(const std::vector<std::uint8_t>& elements) {
  // The length word counts itself (4 bytes) and the closing zero (1 byte), hence the 5. Seven
  // element bytes, such as an Int32 under a one-letter key, give 12, written 0C 00 00 00.
  return cat({le32(static_cast<std::int64_t>(elements.size()) + 5), elements, {0x00}});
}

std::string hex(const std::vector<std::uint8_t>& bytes) { return base::to_hex(std::span<const std::uint8_t>(bytes)); }

// Holds a single member, which keeps the expected bytes of a row down to one element. Plain C++
// arguments such as 1 or true convert to BsonValue at the call.
BsonDocument one(std::string key, BsonValue value) {
  BsonDocument d;
  d.insert(std::move(key), std::move(value));
  return d;
}

TEST(BsonWrite, ExactBytes) {
  Guid::Bytes g{};
  // Sixteen different bytes, so that any reordering of the Guid on its way out would show.
  for (std::uint8_t i = 0; i < 16; ++i) g[i] = i;
  struct Row {
    BsonDocument doc;
    std::vector<std::uint8_t> bytes;
  };
  // Each element is a type byte, the key with its zero, then the payload. The Int32 row adds up to
  // 4 + 1 + 2 + 4 + 1 = 12, its length word. The decimal row is -1.50: coefficient 150 (96), scale
  // 2 and the sign bit 80 in the last two payload bytes. Dates are milliseconds from 1970, at
  // 10000 ticks each, rounded down. kMaxTicks is the exception: it is written as 253402300800000,
  // while one tick less rounds down to 253402300799999.
  const std::vector<Row> rows = {
      {BsonDocument(), B("05 00 00 00 00")},
      {one("a", 1), B("0C 00 00 00 10 'a' 00 01 00 00 00 00")},
      {one("a", BsonArray{true}), B("11 00 00 00 04 'a' 00 09 00 00 00 08 '0' 00 01 00 00")},
      {one("s", ""), B("0D 00 00 00 02 's' 00 01 00 00 00 00 00")},
      {one("g", Guid(g)),
       cat({B("1D 00 00 00 05 'g' 00 10 00 00 00 04"), std::vector<std::uint8_t>(g.begin(), g.end()), B("00")})},
      {one("b", BsonBinary{0xAB}), B("0E 00 00 00 05 'b' 00 01 00 00 00 00 AB 00")},
      {one("n", BsonValue::null()), B("08 00 00 00 0A 'n' 00 00")},
      {one("m", BsonValue::min_value()), B("08 00 00 00 FF 'm' 00 00")},
      {one("x", BsonValue::max_value()), B("08 00 00 00 7F 'x' 00 00")},
      {one("l", std::int64_t{-2}), B("10 00 00 00 12 'l' 00 FE FF FF FF FF FF FF FF 00")},
      {one("d", 1.0), B("10 00 00 00 01 'd' 00 00 00 00 00 00 00 F0 3F 00")},
      {one("t", false), B("09 00 00 00 08 't' 00 00 00")},
      {one("c", *Decimal128::make(150, 0, 2, true)),
       B("18 00 00 00 13 'c' 00 96 00 00 00 00 00 00 00 00 00 00 00 00 00 02 80 00")},
      {one("o", ObjectId(ObjectId::Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})),
       B("14 00 00 00 07 'o' 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 00")},
      // 1970-01-01T00:00:00.0001234: the sub-millisecond part is dropped.
      {one("e", DateTime(DateTime::kUnixEpochTicks + 1234)), B("10 00 00 00 09 'e' 00 00 00 00 00 00 00 00 00 00")},
      // The largest date, as the peer writes it.
      {one("e", DateTime(DateTime::kMaxTicks)), cat({B("10 00 00 00 09 'e' 00"), le64(253402300800000), B("00")})},
      {one("e", DateTime(DateTime::kMaxTicks - 1)), cat({B("10 00 00 00 09 'e' 00"), le64(253402300799999), B("00")})},
      // One tick before 1970 rounds down to -1 ms.
      {one("e", DateTime(DateTime::kUnixEpochTicks - 1)), B("10 00 00 00 09 'e' 00 FF FF FF FF FF FF FF FF 00")},
      // Ticks outside the valid range are stored as the nearest date that reads back.
      {one("e", DateTime(-1)), cat({B("10 00 00 00 09 'e' 00"), le64(-62135596800000), B("00")})},
      {one("e", DateTime(std::numeric_limits<std::int64_t>::min())),
       cat({B("10 00 00 00 09 'e' 00"), le64(-62135596800000), B("00")})},
      {one("e", DateTime(std::numeric_limits<std::int64_t>::max())),
       cat({B("10 00 00 00 09 'e' 00"), le64(253402300800000), B("00")})},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.doc.debug_string());
    const auto bytes = to_bson_bytes(r.doc);
    ASSERT_TRUE(bytes.has_value());
    // Compared as hexadecimal text so that a mismatch prints both encodings in readable form.
    EXPECT_EQ(hex(*bytes), hex(r.bytes));
    // The computed size has to match what the writer produces, because the length words in the
    // output depend on the same count.
    EXPECT_EQ(bson_size(r.doc), r.bytes.size());
  }

  // An array value's payload is the array's whole encoding.
  std::vector<std::uint8_t> array_bytes(16);
  // The buffer is larger than needed. The call returns the number of bytes it wrote, and only that
  // prefix is compared below.
  ASSERT_EQ(encode_bson_value(BsonArray{}, array_bytes).value(), 5u);
  EXPECT_EQ(hex({array_bytes.begin(), array_bytes.begin() + 5}), "0500000000");
  // Nine bytes: 4 for the length, 1 for the type, 2 for the key "0" with its zero, 1 for the
  // boolean and 1 for the end. The text "0" as a key shows that array elements are stored under
  // their decimal index.
  ASSERT_EQ(encode_bson_value(BsonArray{true}, array_bytes).value(), 9u);
  EXPECT_EQ(hex({array_bytes.begin(), array_bytes.begin() + 9}), hex(B("09 00 00 00 08 '0' 00 01 00")));
}

// Checks that a value survives writing and reading, with its type intact as well as its content. A
// value placed in this table must be one that the format can hold exactly.
TEST(BsonRoundTrip, EveryKindReadsBackEqual) {
  BsonDocument nested;
  nested.insert("inner", BsonArray{1, "two", BsonArray{}, BsonDocument()});
  BsonArray eleven;
  for (int i = 0; i < 11; ++i) eleven.push_back(i);  // two-digit keys
  // The entries favour extremes: the integer limits, a decimal with its full 96-bit coefficient at
  // scale 28, text with two-byte and four-byte UTF-8 characters, and empty containers. The dates
  // lie on whole milliseconds, because finer ticks would be lost in writing: kMaxTicks - 9999 is
  // the last whole millisecond of 9999. kMaxTicks itself is not a whole millisecond but survives
  // through its special stored number.
  const std::vector<BsonValue> values = {
      BsonValue::min_value(),
      BsonValue::null(),
      std::numeric_limits<std::int32_t>::min(),
      std::numeric_limits<std::int64_t>::max(),
      -0.0,
      std::numeric_limits<double>::infinity(),
      BsonValue(*Decimal128::make(~0ULL, 0xFFFFFFFF, 28, true)),
      "h\xC3\xA9llo \xF0\x9F\x98\x80",
      nested,
      eleven,
      BsonBinary{},
      BsonBinary{0, 1, 2, 255},
      ObjectId::generate(),
      Guid::generate(),
      true,
      DateTime(0),
      DateTime(DateTime::kMaxTicks - 9999),
      DateTime(DateTime::kMaxTicks),
      DateTime(DateTime::kUnixEpochTicks - 10000),
      BsonValue::max_value(),
  };
  for (const BsonValue& v : values) {
    SCOPED_TRACE(v.debug_string());
    const BsonDocument d = one("v", v);
    const auto bytes = to_bson_bytes(d);
    ASSERT_TRUE(bytes.has_value());
    // Repeats the size check of the exact-bytes test on nested and longer content.
    EXPECT_EQ(bytes->size(), bson_size(d));
    const auto back = decode_bson_document(*bytes);
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    EXPECT_TRUE(BsonDocument::eq(*back, d));
    // The type is checked apart from equality, so the test would also catch a value that came back
    // as another kind yet compared equal.
    EXPECT_EQ(back->index("v").type(), v.type());
    if (const Decimal128* dec = v.as_decimal()) {
      // Goes beyond numeric equality: the stored form of the decimal has to be the same too.
      EXPECT_TRUE(back->index("v").as_decimal()->same_representation(*dec));
    }
  }
  // NaN is unequal to itself; compare the bits.
  const auto nan_bytes = to_bson_bytes(one("v", std::numeric_limits<double>::quiet_NaN()));
  const auto nan_back = decode_bson_document(*nan_bytes);
  ASSERT_TRUE(nan_back.has_value());
  // Any NaN passes here, whatever its payload bits. The test asks only that a NaN does not turn
  // into a number.
  EXPECT_TRUE(std::isnan(*nan_back->index("v").as_double()));
}

// Covers input that the writer would not produce, such as a boolean byte of 2, and the borders
// where the reading of dates changes.
TEST(BsonRead, ValuesOfNote) {
  struct Row {
    const char* name;
    std::vector<std::uint8_t> elements;
    BsonValue expected;
  };
  // Reading a date multiplies the milliseconds by 10000 and adds the epoch: -1 becomes
  // kUnixEpochTicks - 10000. For 253402300800000 that sum would be kMaxTicks + 1, so this one
  // number is mapped to kMaxTicks instead. A binary element of subtype 4 and length 16 comes back
  // as a Guid.
  const std::vector<Row> rows = {
      {"boolean: any non-zero byte is true", B("08 'b' 00 02"), true},
      {"last millisecond of 9999", cat({B("09 'd' 00"), le64(253402300799999)}), DateTime(DateTime::kMaxTicks - 9999)},
      {"before 1970", cat({B("09 'd' 00"), le64(-1)}), DateTime(DateTime::kUnixEpochTicks - 10000)},
      {"0001-01-01", cat({B("09 'd' 00"), le64(-62135596800000)}), DateTime(0)},
      {"10000-01-01 is the largest date", cat({B("09 'd' 00"), le64(253402300800000)}), DateTime(DateTime::kMaxTicks)},
      {"guid is not binary", cat({B("05 'g' 00 10 00 00 00 04"), std::vector<std::uint8_t>(16, 0x11)}),
       Guid(Guid::Bytes{0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                        0x11})},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto d = decode_bson_document(doc_of(r.elements));
    ASSERT_TRUE(d.has_value()) << d.error().to_string();
    // Stops the test before at_position(0) is used on a document that lacks the member.
    ASSERT_EQ(d->size(), 1u);
    EXPECT_EQ(d->at_position(0).value.type(), r.expected.type());
    EXPECT_TRUE(BsonValue::eq(d->at_position(0).value, r.expected)) << d->at_position(0).value.debug_string();
  }
  // The same millisecond is checked again through its text, which has seven fraction digits: 999
  // ms show as .9990000.
  const auto last = decode_bson_document(doc_of(cat({B("09 'd' 00"), le64(253402300799999)})));
  EXPECT_EQ(last->index("d").as_date_time()->to_string(), "9999-12-31T23:59:59.9990000");
}

// Each row breaks one rule of the format and must be refused with its own error kind, so a change
// in the order of the decoder's checks can show up as a wrong kind.
TEST(BsonRead, MalformedInputIsRefused) {
  using K = BsonReadErrorKind;
  struct Row {
    const char* name;
    std::vector<std::uint8_t> bytes;
    K kind;
  };
  // The second element has key "2" where its position calls for "1". It is kept in a variable
  // because the details of its error are examined after the table.
  const std::vector<std::uint8_t> bad_array = cat({B("04 'a' 00"), doc_of(B("08 '0' 00 01 08 '2' 00 01"))});
  // A string's length counts its closing zero, so even an empty string has length 1 and 0 is
  // invalid. UnexpectedEnd means that a declared length runs out before the content does, though
  // more bytes may follow; EndOfStream means that the input itself ends, as when 12 bytes are
  // declared and 8 are given. LengthMismatch is the reverse case: the end mark comes at byte 8 of
  // a declared 10. Keys are compared without regard to letter case, which makes 'Path' and 'path'
  // duplicates.
  const std::vector<Row> rows = {
      {"string length 0", doc_of(B("02 's' 00 00 00 00 00")), K::InvalidLength},
      {"negative string length", doc_of(B("02 's' 00 FF FF FF FF")), K::InvalidLength},
      {"unterminated string", doc_of(B("02 's' 00 02 00 00 00 'ab'")), K::UnterminatedString},
      {"string not UTF-8", doc_of(B("02 's' 00 02 00 00 00 FF 00")), K::InvalidUtf8},
      {"key not UTF-8", doc_of(B("10 C3 28 00 01 00 00 00")), K::InvalidUtf8},
      {"duplicate key", doc_of(B("10 'Path' 00 01 00 00 00 10 'path' 00 02 00 00 00")), K::DuplicateKey},
      {"array keys 0, 2", doc_of(bad_array), K::ArrayIndexMismatch},
      {"array key 00", doc_of(cat({B("04 'a' 00"), doc_of(B("08 '00' 00 01"))})), K::ArrayIndexMismatch},
      {"date after 10000-01-01", doc_of(cat({B("09 'd' 00"), le64(253402300800001)})), K::DateOutOfRange},
      {"date before year 1", doc_of(cat({B("09 'd' 00"), le64(-62135596800001)})), K::DateOutOfRange},
      {"date i64 min", doc_of(cat({B("09 'd' 00"), le64(std::numeric_limits<std::int64_t>::min())})),
       K::DateOutOfRange},
      {"type 0x06", doc_of(B("06 'a' 00")), K::UnknownElementType},
      {"type 0x11", doc_of(B("11 'a' 00")), K::UnknownElementType},
      {"type 0x80", doc_of(B("80 'a' 00")), K::UnknownElementType},
      {"length 10, content ends after 8", B("0A 00 00 00 0A 'a' 00 00 00 00"), K::LengthMismatch},
      {"decimal scale 29", doc_of(B("13 'c' 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 1D 00")), K::InvalidDecimal},
      {"decimal flag bit 0", doc_of(B("13 'c' 00 01 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00")), K::InvalidDecimal},
      {"guid length 15", doc_of(cat({B("05 'g' 00 0F 00 00 00 04"), std::vector<std::uint8_t>(15, 0)})),
       K::InvalidGuidLength},
      {"binary subtype 2", doc_of(B("05 'b' 00 01 00 00 00 02 00")), K::UnknownBinarySubtype},
      {"negative binary length", doc_of(B("05 'b' 00 FF FF FF FF 00")), K::InvalidLength},
      {"negative document length", B("FF FF FF FF 00"), K::InvalidLength},
      {"document length 3", B("03 00 00 00 00"), K::UnexpectedEnd},
      {"nested document longer than its parent", doc_of(B("03 'n' 00 FF 00 00 00 00")), K::UnexpectedEnd},
      {"string longer than its document", doc_of(B("02 's' 00 FF FF FF 7F 00")), K::UnexpectedEnd},
      {"count ends inside a key", B("07 00 00 00 10 'ab' 00 00 00 00"), K::UnexpectedEnd},
      {"input ends early", B("0C 00 00 00 10 'a' 00 01"), K::EndOfStream},
      {"empty input", {}, K::EndOfStream},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto d = decode_bson_document(r.bytes);
    // The error may be read only once the decode is known to have failed.
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().kind, r.kind) << d.error().to_string();
  }

  // Beyond the kind, an error carries details for its message. For a duplicate it is the later
  // spelling of the key; for an array it is the key found and the zero-based position where it
  // stood.
  const auto dup = decode_bson_document(doc_of(B("10 'Path' 00 01 00 00 00 10 'path' 00 02 00 00 00")));
  EXPECT_EQ(dup.error().key, "path");
  const auto mismatch = decode_bson_document(doc_of(bad_array));
  EXPECT_EQ(mismatch.error().key, "2");
  EXPECT_EQ(mismatch.error().position, 1u);
  EXPECT_EQ(decode_bson_document(doc_of(B("80 'a' 00"))).error().byte, 0x80);
}

// `depth` documents, each the only value of its parent.
std::vector<std::uint8_t> nested_documents(int depth) {
  // The opening parts of the documents come first, outermost to innermost, and their closing zeros
  // follow together at the end. Building in a loop lets the test ask for any depth without
  // recursion of its own.
  std::vector<std::uint8_t> d;
  for (int i = 0; i < depth; ++i) {
    // The innermost document takes 5 bytes, and each level around it adds 8: a length word, a type
    // byte, a two-byte key and a closing zero. For depth 2 the lengths are 13 and 5.
    const auto len = le32(5 + 8 * static_cast<std::int64_t>(depth - 1 - i));
    d.insert(d.end(), len.begin(), len.end());
    // The innermost document stays empty, so the element header that leads to a child is left out
    // there.
    if (i + 1 < depth) d.insert(d.end(), {0x03, 'a', 0x00});
  }
  d.insert(d.end(), static_cast<std::size_t>(depth), 0x00);
  return d;
}

// Tests both sides of the limit. The outermost document counts as a level: kMaxBsonDepth documents
// in all are accepted and one more is refused.
TEST(BsonRead, NestingIsCapped) {
  EXPECT_TRUE(decode_bson_document(nested_documents(kMaxBsonDepth)).has_value());
  const auto deep = decode_bson_document(nested_documents(kMaxBsonDepth + 1));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().kind, BsonReadErrorKind::TooDeep);
  // Far deeper input must fail the same way, not exhaust the stack.
  EXPECT_EQ(decode_bson_document(nested_documents(100000)).error().kind, BsonReadErrorKind::TooDeep);
}

TEST(BsonWrite, TargetWithoutRoom) {
  // The document needs 24 bytes: 4 + 1 + 2 for the length, type and key, 4 + 12 for the string and
  // 1 for the end. Eight bytes leave room for the start of it but not for the text.
  std::vector<std::uint8_t> room(8);
  const auto r = encode_bson_document(one("a", "long enough"), room);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, BsonWriteError::Kind::EndOfStream);
  EXPECT_EQ(r.error().to_string(), "End of Stream");
  // This error is built by hand, since provoking it would take a huge document. The size is 2^31,
  // one more than a signed 32-bit length word can hold.
  EXPECT_EQ((BsonWriteError{BsonWriteError::Kind::ContentTooLong, 2147483648}).to_string(),
            "The content size too long (2147483648 bytes)");
}

}  // namespace
}  // namespace litedb::bson
