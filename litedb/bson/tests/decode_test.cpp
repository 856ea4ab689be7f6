// The decoder on whole, shortened and damaged encodings, and the encoder on
// regions of every size.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "litedb/bson/binary.hpp"
#include "litedb/bson/document.hpp"

namespace litedb::bson {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The decoded value's debug text or the error's text, and the bytes used.
struct Outcome {
  // While ok is true, kind holds only this default and says nothing; used stays 0 after a failure.
  bool ok = false;
  std::string text;
  BsonReadErrorKind kind = BsonReadErrorKind::InvalidLength;
  std::size_t used = 0;
};

// Gives both decoders one result shape, so tests can compare documents and arrays alike.
Outcome decoded(const Bytes& bytes, bool array) {
  Outcome out;
  std::size_t used = 0;
  if (array) {
    auto a = decode_bson_array(bytes, &used);
    out.ok = a.has_value();
    // The array is wrapped in a BsonValue to get its debug text, which is why expected texts read
    // "Array([...])".
    out.text = a ? BsonValue(*a).debug_string() : a.error().to_string();
    if (!a) out.kind = a.error().kind;
  } else {
    auto d = decode_bson_document(bytes, &used);
    out.ok = d.has_value();
    out.text = d ? d->debug_string() : d.error().to_string();
    if (!d) out.kind = d.error().kind;
  }
  if (out.ok) out.used = used;
  return out;
}

Bytes bytes_of(const BsonDocument& document) {
  auto bytes = to_bson_bytes(document);
  // A non-fatal check, because GoogleTest's ASSERT macros return without a value and so do not
  // compile in a function that returns one. On failure the caller gets an empty vector.
  EXPECT_TRUE(bytes.has_value());
  return bytes ? *bytes : Bytes{};
}

// One value of every kind, nested documents and arrays, ASCII and non-ASCII
// keys, and enough entries for the document's hash index.
BsonDocument rich_document() {
  BsonDocument inner;
  inner.insert("Größe", BsonValue(std::int64_t{-7}));
  inner.insert("list", BsonValue(BsonArray{BsonValue("x"), BsonValue(1.5), BsonValue(BsonArray{}), BsonValue()}));
  BsonDocument d;
  d.insert("_id", BsonValue(ObjectId(ObjectId::Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})));
  d.insert("Path", BsonValue("C:\\Projects\\Ünïcode project"));
  d.insert("i32", BsonValue(std::int32_t{-5}));
  d.insert("dbl", BsonValue(0.25));
  d.insert("dec", BsonValue(*Decimal128::make(1250, 0, 2, false)));
  d.insert("bin", BsonValue(BsonBinary{0, 1, 2}));
  d.insert("guid", BsonValue(Guid(Guid::Bytes{})));
  d.insert("yes", BsonValue(true));
  d.insert("when", BsonValue(DateTime(638000000000000000)));
  d.insert("min", BsonValue::min_value());
  d.insert("max", BsonValue::max_value());
  d.insert("null", BsonValue());
  d.insert("LastModified", BsonValue(std::int32_t{1}));
  d.insert("a longer key with ünïcode past its first words", BsonValue(std::int32_t{2}));
  d.insert("inner", BsonValue(std::move(inner)));
  return d;
}

TEST(BsonDecode, ValidDocumentsAndArraysReadBackAndStopAtTheirEnd) {
  for (const BsonDocument& document : {rich_document(), BsonDocument()}) {
    Bytes bytes = bytes_of(document);
    const std::size_t size = bytes.size();
    // Bytes after the document are not looked at.
    bytes.insert(bytes.end(), {1, 2, 3});
    const Outcome out = decoded(bytes, false);
    ASSERT_TRUE(out.ok) << out.text;
    EXPECT_EQ(out.text, document.debug_string());
    EXPECT_EQ(out.used, size);
  }
  // The length 0x15 is 21: 4 bytes for itself, 7 for the Int32 element, 9 for the string element
  // and 1 for the closing zero. The string's own length, 2, counts its terminating zero.
  const Bytes array_bytes = {0x15, 0, 0, 0, 0x10, '0', 0, 1, 0, 0, 0, 0x02, '1', 0, 2, 0, 0, 0, 'a', 0, 0};
  const Outcome out = decoded(array_bytes, true);
  ASSERT_TRUE(out.ok) << out.text;
  EXPECT_EQ(out.text, "Array([Int32(1), String(\"a\")])");
  EXPECT_EQ(out.used, array_bytes.size());
}

// Keys are equal when they match without regard to case, also outside ASCII. "İ" matches "i" plus
// a combining dot, its two-code-point lowercase form, while "ß" and "SS" stay distinct. The rows
// vary key length around 64 bytes and run up to eleven keys, so that short, long, few and many
// keys are all tried.
TEST(BsonDecode, DuplicateKeysAreFoundOnEveryPath) {
  struct Case {
    std::vector<std::string> keys;
    bool duplicate;
  };
  const std::vector<Case> cases = {
      {{"a", "A"}, true},
      {{"ab", "a", "AB"}, true},
      {{"a", "ab"}, false},
      {{"É", "é"}, true},
      {{"x", "É", "X"}, true},
      {{"ß", "SS"}, false},
      {{std::string(63, 'k'), std::string(63, 'K')}, true},
      {{std::string(64, 'k'), "a", std::string(64, 'K')}, true},
      {{std::string(70, 'k'), std::string(70, 'j')}, false},
      {{"İ", "i̇"}, true},
      {{"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "K3"}, true},
      {{"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "k9"}, false},
      {{"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "É", "é"}, true},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& k : c.keys) joined += k + " ";
    SCOPED_TRACE(joined);
    Bytes elements;
    for (const auto& k : c.keys) {
      // 0x0A is the BSON null type, which has no payload, so an element is just the type byte, the
      // key and a zero.
      elements.push_back(0x0A);
      elements.insert(elements.end(), k.begin(), k.end());
      elements.push_back(0);
    }
    Bytes bytes;
    // The 5 extra bytes are the length field and the closing zero. Keys "a" and "A" take 3 bytes
    // each, so the total is 6 + 5 = 11, written lowest byte first below.
    const auto total = static_cast<std::uint32_t>(elements.size() + 5);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(total >> (8 * i)));
    bytes.insert(bytes.end(), elements.begin(), elements.end());
    bytes.push_back(0);
    const Outcome out = decoded(bytes, false);
    // Works both ways: keys that are distinct must decode, and duplicates must fail, with the kind
    // checked next.
    EXPECT_EQ(!out.ok, c.duplicate) << out.text;
    if (c.duplicate) {
      EXPECT_EQ(out.kind, BsonReadErrorKind::DuplicateKey);
    }
  }
}

// Every shortened copy fails. Every copy with one byte changed either fails
// or decodes to a value that encodes and decodes to itself again.
TEST(BsonDecode, ShortenedAndDamagedCopies) {
  for (const bool array : {false, true}) {
    SCOPED_TRACE(array ? "array" : "document");
    Bytes good;
    if (array) {
      BsonArray a{BsonValue(BsonDocument(rich_document())), BsonValue("text"), BsonValue(std::int32_t{3})};
      BsonDocument wrapper;
      wrapper.insert("a", BsonValue(std::move(a)));
      Bytes whole = bytes_of(wrapper);
      // The wrapper puts 7 bytes before the array: 4 of length, the type byte, the key "a" and its
      // zero. Its last byte is the wrapper's own terminator.
      good.assign(whole.begin() + 7, whole.end() - 1);  // the array's own encoding
    } else {
      good = bytes_of(rich_document());
    }
    for (std::size_t n = 0; n < good.size(); ++n) {
      const Outcome out = decoded(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)), array);
      ASSERT_FALSE(out.ok) << "first " << n << " bytes: " << out.text;
    }
    for (std::size_t at = 0; at < good.size(); ++at) {
      for (const std::uint8_t b : {0x00, 0x01, 0x7F, 0x80, 0xC3, 0xFF}) {
        // Writing the same value back would leave the encoding intact and test nothing.
        if (good[at] == b) continue;
        Bytes damaged = good;
        damaged[at] = b;
        const Outcome out = decoded(damaged, array);
        // Being rejected is a valid outcome for a damaged copy. Only those that still decode go on
        // to the round trip.
        if (!out.ok) continue;
        SCOPED_TRACE("byte " + std::to_string(at) + " = " + std::to_string(b));
        BsonDocument wrapper;
        if (array) {
          // Dereferencing is sound because decoded() has just accepted these same bytes.
          wrapper.insert("a", BsonValue(*decode_bson_array(damaged)));
        } else {
          wrapper = *decode_bson_document(damaged);
        }
        const Bytes again = bytes_of(wrapper);
        // The array is cut out of its wrapper with the same offsets as above.
        const Outcome back = array ? decoded(Bytes(again.begin() + 7, again.end() - 1), true) : decoded(again, false);
        ASSERT_TRUE(back.ok) << back.text;
        // Texts are compared, not bytes, so the new encoding need not repeat the damaged input.
        ASSERT_EQ(back.text, out.text);
      }
    }
  }
}

TEST(BsonEncode, IntoRegionsOfEverySize) {
  BsonDocument deep = rich_document();
  // Each round moves the previous document into a new one as "child", giving 20 levels around the
  // rich document, with an empty document in an array at every level.
  for (int i = 0; i < 20; ++i) {
    BsonDocument outer;
    outer.insert("level", BsonValue(std::int32_t{i}));
    outer.insert("child", BsonValue(std::move(deep)));
    outer.insert("arr", BsonValue(BsonArray{BsonValue(BsonDocument()), BsonValue(std::int32_t{i})}));
    deep = std::move(outer);
  }
  const BsonDocument empty;
  // as_const makes both pointers the same type; a braced list mixing const and non-const pointers
  // would not deduce.
  for (const BsonDocument* document : {&std::as_const(deep), &empty}) {
    const BsonDocument& d = *document;
    // Three spare bytes filled with 0xEE follow the space needed. The first must still hold 0xEE
    // afterwards, which shows that the encoder stopped at the size it reported.
    Bytes encoded(bson_size(d) + 3, 0xEE);
    auto written = encode_bson_document(d, encoded);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, bson_size(d));
    EXPECT_EQ(encoded[*written], 0xEE);
    encoded.resize(*written);
    EXPECT_EQ(decode_bson_document(encoded)->debug_string(), d.debug_string());
    // Every region too small for the document is refused.
    for (std::size_t n = 0; n < encoded.size(); n += 1 + n / 8) {
      // The step 1 + n / 8 tries sizes 0 to 8 one by one and then widens (8, 10, 12), keeping the
      // run short for the large document.
      Bytes small(n);
      auto refused = encode_bson_document(d, small);
      ASSERT_FALSE(refused) << n;
      EXPECT_EQ(refused.error().to_string(), "End of Stream");
    }
  }
}

}  // namespace
}  // namespace litedb::bson
