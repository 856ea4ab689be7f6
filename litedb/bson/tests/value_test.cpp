/*
 * Pins down how BsonValue orders, compares, converts, calculates, prints and copies, and how
 * BsonDocument treats its keys. Most tests walk a table of inputs and expected results, with a
 * trace that names the failing row. The order tests list values in ascending order and derive the
 * expected result of a comparison from the two positions, so a new value must be put at its sorted
 * place. Order and equality are tested apart because they follow different rules: numbers of
 * different kinds can compare as equal in cmp and still differ in eq.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "litedb/bson/document.hpp"
#include "litedb/bson/value.hpp"

namespace litedb::bson {
namespace {

// A pointer must not quietly become the Boolean true.
static_assert(!std::is_constructible_v<BsonValue, const BsonValue*>);
// The non-const pointer is checked for implicit conversion, the route by which a pointer argument
// would reach the bool constructor unnoticed.
static_assert(!std::is_convertible_v<BsonValue*, BsonValue>);
// nullptr would otherwise match the const char* constructor, which builds a std::string from its
// argument, so it has to be rejected at compile time.
static_assert(!std::is_constructible_v<BsonValue, std::nullptr_t>);
// The tables below depend on these implicit conversions: a row such as {"a", 1} builds its values
// from a literal and an int.
static_assert(std::is_convertible_v<const char*, BsonValue>);
static_assert(std::is_convertible_v<bool, BsonValue>);

// Gives mantissa / 10^scale, so dec(150, 2) is 1.50 and dec(5, 3) is 0.005. The result of make is
// dereferenced unchecked, so callers must pass a scale that make accepts.
Decimal128 dec(std::uint64_t mantissa, std::uint32_t scale, bool negative = false) {
  return *Decimal128::make(mantissa, 0, scale, negative);
}

// Inserts in list order, which becomes the entry order that cmp and the debug text depend on.
// Names that differ only in case end up as one entry, since insert replaces.
BsonDocument doc(std::vector<std::pair<std::string, BsonValue>> entries) {
  BsonDocument d;
  for (auto& [k, v] : entries) d.insert(k, std::move(v));
  return d;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Groups of values in ascending order; values inside one group compare equal.
TEST(BsonValueOrder, SortedTableAcrossKinds) {
  // The index of a group is its expected rank. Numbers share one scale whatever their kind, so -5
  // as Int32, Int64, Double and Decimal forms one group, and a negative decimal zero sits with the
  // other zeros. Arrays rank element by element before length counts: {1, 2} < {1, 2, 0} < {1, 3}.
  // Binaries do the same by byte, so {0x01, 0xFF} comes before the shorter {0x02}.
  const std::vector<std::vector<BsonValue>> groups = {
      {BsonValue::min_value()},
      {BsonValue::null()},
      {BsonValue(-kInf)},
      {BsonValue(std::numeric_limits<std::int64_t>::min())},
      {BsonValue(-5), BsonValue(std::int64_t{-5}), BsonValue(-5.0), BsonValue(dec(500, 2, true))},
      {BsonValue(dec(0, 3, true)), BsonValue(0), BsonValue(-0.0), BsonValue(std::int64_t{0})},
      {BsonValue(dec(5, 3))},  // 0.005
      {BsonValue(1), BsonValue(std::int64_t{1}), BsonValue(1.0), BsonValue(dec(100, 2))},
      {BsonValue(1.5), BsonValue(dec(150, 2))},
      {BsonValue(std::numeric_limits<std::int32_t>::max())},
      {BsonValue(std::numeric_limits<std::int64_t>::max())},
      {BsonValue(1e30)},  // no decimal form: above every other number
      {BsonValue(kInf)},
      {BsonValue("")},
      {BsonValue("B")},
      {BsonValue("a")},
      {BsonValue("ab")},
      {BsonValue("\xF0\x90\x80\x80")},  // U+10000, a surrogate pair in UTF-16
      {BsonValue("\xEF\xBF\xBF")},      // U+FFFF
      {BsonValue(BsonDocument())},
      {BsonValue(doc({{"a", 1}}))},
      {BsonValue(doc({{"a", 1}, {"b", 2}}))},
      {BsonValue(BsonArray{})},
      {BsonValue(BsonArray{1, 2})},
      {BsonValue(BsonArray{1, 2, 0})},
      {BsonValue(BsonArray{1, 3})},
      {BsonValue(BsonBinary{})},
      {BsonValue(BsonBinary{0x01, 0xFF})},
      {BsonValue(BsonBinary{0x02})},
      {BsonValue(ObjectId(ObjectId::Bytes{0x00, 0xFF}))},
      {BsonValue(ObjectId(ObjectId::Bytes{0x01}))},
      {BsonValue(Guid(Guid::Bytes{0x7F}))},
      {BsonValue(Guid(Guid::Bytes{0x80}))},
      {BsonValue(false)},
      {BsonValue(true)},
      {BsonValue(DateTime(0))},
      {BsonValue(DateTime(DateTime::kMaxTicks))},
      {BsonValue::max_value()},
  };
  // Compares each value with each other one in both directions and with itself. A rule that holds
  // for neighbours but fails for distant kinds, or for swapped arguments, is caught too.
  for (std::size_t gi = 0; gi < groups.size(); ++gi) {
    for (std::size_t gj = 0; gj < groups.size(); ++gj) {
      for (const BsonValue& a : groups[gi]) {
        for (const BsonValue& b : groups[gj]) {
          SCOPED_TRACE(a.debug_string() + " vs " + b.debug_string());
          // Comparing the two group indexes yields the same std::strong_ordering type as cmp:
          // groups 4 and 7 expect less, one group against itself expects equal.
          EXPECT_EQ(BsonValue::cmp(a, b), gi <=> gj);
        }
      }
    }
  }
}

// NaN has no place in the sorted table above. Int32 5 and Double 5.0 compare as equal there, yet
// NaN lies above the first and below the second.
TEST(BsonValueOrder, DoublesAmongThemselves) {
  // NaN is below every other double but above every other numeric kind.
  EXPECT_EQ(BsonValue::cmp(BsonValue(kNaN), BsonValue(5.0)), std::strong_ordering::less);
  // Even negative infinity is above NaN when both are doubles.
  EXPECT_EQ(BsonValue::cmp(BsonValue(kNaN), BsonValue(-kInf)), std::strong_ordering::less);
  // cmp treats NaN as equal to itself, whereas eq does not; the equality table below has the
  // matching row.
  EXPECT_EQ(BsonValue::cmp(BsonValue(kNaN), BsonValue(kNaN)), std::strong_ordering::equal);
  // NaN cannot become a decimal, so the double alone decides, and as NaN is not below zero it
  // counts as the greater one.
  EXPECT_EQ(BsonValue::cmp(BsonValue(kNaN), BsonValue(5)), std::strong_ordering::greater);
  // Two doubles are compared directly, without rounding, so neighbouring doubles stay apart.
  EXPECT_EQ(BsonValue::cmp(BsonValue(1.0000000000000002), BsonValue(1.0)), std::strong_ordering::greater);
  // Across kinds the double goes through 15 significant digits.
  EXPECT_EQ(BsonValue::cmp(BsonValue(1.0000000000000002), BsonValue(1)), std::strong_ordering::equal);
  EXPECT_EQ(BsonValue::cmp(BsonValue(kNaN), BsonValue(dec(1, 0))), std::strong_ordering::greater);
  EXPECT_EQ(BsonValue::cmp(BsonValue(std::int64_t{1}), BsonValue(kNaN)), std::strong_ordering::less);
  // Negative infinity has no decimal form either, but it is below zero and therefore sorts under
  // any decimal.
  EXPECT_EQ(BsonValue::cmp(BsonValue(-kInf), BsonValue(dec(1, 0, true))), std::strong_ordering::less);
}

// The stored bytes of a Guid written as its canonical text: the first three
// groups are kept little-endian, the last two in order, as the other engine
// lays them out (types.liteDb holds 0f8fad5b-d9cb-... as 5b ad 8f 0f cb d9 ...).
Guid guid(std::string_view text) {
  // Dropping the dashes leaves 32 hex digits, two for each of the 16 bytes.
  std::string hex;
  for (char c : text) {
    if (c != '-') hex.push_back(c);
  }
  Guid::Bytes b{};
  // The digits are read in text order here; a text with digit pairs missing makes substr or stoi
  // throw.
  for (std::size_t i = 0; i < 16; ++i) b[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  // Only bytes 0-3, 4-5 and 6-7 are reversed, each group by itself, so 0f 8f ad 5b becomes 5b ad
  // 8f 0f. Bytes 8-15 stay as they were read.
  std::reverse(b.begin(), b.begin() + 4);
  std::reverse(b.begin() + 4, b.begin() + 6);
  std::reverse(b.begin() + 6, b.begin() + 8);
  return Guid(b);
}

// Takes values already sorted and free of duplicates, and checks each pair in both directions.
// `text` is a plain function pointer that serves only the trace. A lambda converts to it only when
// T is given explicitly, which is why callers write the template argument.
template <class T>
void expect_strictly_ascending(const std::vector<T>& values, std::string (*text)(const T&)) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    for (std::size_t j = 0; j < values.size(); ++j) {
      SCOPED_TRACE(text(values[i]) + " vs " + text(values[j]));
      // When i equals j the expected result is equal, so the loop also checks that a value ties
      // with itself.
      EXPECT_EQ(BsonValue::cmp(BsonValue(values[i]), BsonValue(values[j])), i <=> j);
    }
  }
}

// The other engine orders a Guid by its fields as numbers, which is the order
// of the canonical texts; ascending text order is the expected order here.
TEST(BsonValueOrder, GuidsInTheOrderOfTheirCanonicalText) {
  // The neighbours 00ff and 0100 in the third group tell field order from byte order: they are
  // stored as ff 00 and 00 01, so a plain byte comparison would swap them. 7fffffff before
  // 80000000 shows that the first field is unsigned.
  const std::vector<Guid> sorted = {
      guid("00000000-0000-0000-0000-000000000000"), guid("00000000-0000-0000-0000-0000000000ff"),
      guid("00000000-0000-0000-0100-000000000000"), guid("00000000-0000-0001-0000-000000000000"),
      guid("00000000-0000-00ff-0000-000000000000"), guid("00000000-0000-0100-0000-000000000000"),
      guid("00000000-0001-0000-0000-000000000000"), guid("00000000-0100-0000-0000-000000000000"),
      guid("00000001-0000-0000-0000-000000000000"), guid("000000ff-ffff-ffff-ffff-ffffffffffff"),
      guid("00000100-0000-0000-0000-000000000000"), guid("0f8fad5b-d9cb-469f-a165-70867728950e"),
      guid("7fffffff-0000-0000-0000-000000000000"), guid("80000000-0000-0000-0000-000000000000"),
      guid("ffffffff-ffff-ffff-ffff-ffffffffffff"),
  };
  expect_strictly_ascending<Guid>(sorted, [](const Guid& g) { return g.to_hex(); });
}

// The creation time is a signed number: ids from 2038 on (first byte 0x80 or
// more) sort before every earlier one. The process id is signed as well.
TEST(BsonValueOrder, ObjectIdsWithSignedTimeAndProcessId) {
  // time, random part, process id, counter
  const std::vector<ObjectId> sorted = {
      ObjectId::from_parts(0x80000000, 0, 0, 0),
      ObjectId::from_parts(0xFFFFFFFF, 0, 0, 0),
      ObjectId::from_parts(0, 0, 0x8000, 0),  // process id -32768
      ObjectId::from_parts(0, 0, 0xFFFF, 0),  // process id -1
      ObjectId::from_parts(0, 0, 0, 0),
      ObjectId::from_parts(0, 0, 0, 1),
      ObjectId::from_parts(0, 0, 0, 0xFFFFFF),
      ObjectId::from_parts(0, 0, 1, 0),
      ObjectId::from_parts(0, 0, 0x7FFF, 0xFFFFFF),
      ObjectId::from_parts(0, 1, 0x8000, 0),
      ObjectId::from_parts(0, 0xFFFFFF, 0, 0),
      ObjectId::from_parts(1, 0, 0, 0),
      ObjectId::from_parts(0x65A00001, 0x0BEEF1, 0x002A, 0x100001),
      ObjectId::from_parts(0x7FFFFFFF, 0xFFFFFF, 0x7FFF, 0xFFFFFF),
  };
  // The row with random part 1 and process id 0x8000 follows the one with random part 0 and
  // process id 0x7FFF, so the random part decides before the process id. The counter decides last,
  // and both it and the random part count as unsigned.
  expect_strictly_ascending<ObjectId>(sorted, [](const ObjectId& o) { return o.to_hex(); });
}

// Equality demands the same kind, so Int32 1 and Int64 1 differ here although cmp calls them
// equal. Within a kind it goes by value: decimals 1.0 and 1.00 are equal, as are -0.0 and 0.0.
TEST(BsonValueEquality, StricterThanOrder) {
  struct Row {
    BsonValue a, b;
    bool equal;
  };
  // Documents are equal regardless of entry order and key case, but their values must match in
  // kind, so {"a": Int32 1} differs from {"a": Int64 1}. Strings stay case-sensitive, and arrays
  // must agree in length.
  const std::vector<Row> rows = {
      {1, std::int64_t{1}, false},
      {1, 1.0, false},
      {1.0, BsonValue(dec(1, 0)), false},
      {BsonValue(dec(10, 1)), BsonValue(dec(100, 2)), true},
      {BsonValue(dec(0, 5, true)), BsonValue(dec(0, 0)), true},
      {kNaN, kNaN, false},
      {-0.0, 0.0, true},
      {"a", "a", true},
      {"a", "A", false},
      {BsonValue::null(), BsonValue::null(), true},
      {BsonValue::min_value(), BsonValue::max_value(), false},
      {BsonArray{1, "x"}, BsonArray{1, "x"}, true},
      {BsonArray{1}, BsonArray{1, 2}, false},
      {doc({{"a", 1}, {"b", 2}}), doc({{"B", 2}, {"A", 1}}), true},
      {doc({{"a", 1}}), doc({{"a", std::int64_t{1}}}), false},
      {doc({{"a", 1}}), doc({{"a", 1}, {"b", 1}}), false},
      {BsonBinary{1, 2}, BsonBinary{1, 2}, true},
      {DateTime(5), DateTime(5), true},
      {true, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.a.debug_string() + " == " + r.b.debug_string());
    EXPECT_EQ(BsonValue::eq(r.a, r.b), r.equal);
    // The swapped call guards symmetry, for instance when only the second document has an extra
    // entry.
    EXPECT_EQ(BsonValue::eq(r.b, r.a), r.equal);
  }
}

TEST(BsonValue, ToI64) {
  struct Row {
    BsonValue v;
    // nullopt means the value has no integer form, which is different from the 0 that NaN gives.
    std::optional<std::int64_t> expected;
  };
  // Fractions are cut towards zero, so -2.7 and -2.9 both give -2. Doubles outside the range are
  // clamped to the nearest limit, while decimals outside it give nullopt. The value 2^63 shows the
  // edge: negated it is exactly the lowest Int64, but the positive decimal no longer fits. A
  // string is not parsed, even when it holds digits.
  const std::vector<Row> rows = {
      {7, 7},
      {std::int64_t{-9}, -9},
      {BsonValue(dec(27, 1, true)), -2},
      {1e300, std::numeric_limits<std::int64_t>::max()},
      {-1e300, std::numeric_limits<std::int64_t>::min()},
      {9223372036854775808.0, std::numeric_limits<std::int64_t>::max()},
      {-9223372036854775808.0, std::numeric_limits<std::int64_t>::min()},
      {-2.9, -2},
      {kNaN, 0},
      {kInf, std::numeric_limits<std::int64_t>::max()},
      {BsonValue(*Decimal128::make(0, 0xFFFFFFFF, 0, false)), std::nullopt},  // 2^96 - 2^64: too big
      {BsonValue(dec(9223372036854775808ULL, 0, true)), std::numeric_limits<std::int64_t>::min()},
      {BsonValue(dec(9223372036854775808ULL, 0)), std::nullopt},
      {"5", std::nullopt},
      {BsonValue::null(), std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.v.debug_string());
    EXPECT_EQ(r.v.to_i64(), r.expected);
  }
}

TEST(BsonValue, Arithmetic) {
  using Fn = std::expected<BsonValue, ArithmeticError> (*)(const BsonValue&, const BsonValue&);
  struct Row {
    const char* name;
    // A pointer to one of the static operations, so a single table can drive add, sub, mul and
    // div.
    Fn op;
    BsonValue a, b;
    BsonValue expected;
  };
  const std::int32_t imin = std::numeric_limits<std::int32_t>::min();
  const std::int64_t lmin = std::numeric_limits<std::int64_t>::min();
  // Integer results wrap at their own width: 65536 * 65536 is 2^32, which leaves 0 in an Int32.
  // Mixed operands take the wider kind, so Int32 plus Int64 gives Int64, and a decimal turns the
  // other operand into a decimal first, which makes 2 * 0.1 exactly 0.2. Operands that are not
  // numbers give Null as an ordinary result, not an error.
  const std::vector<Row> rows = {
      {"i32 wraps", BsonValue::add, std::numeric_limits<std::int32_t>::max(), 1, imin},
      {"i32 mul wraps", BsonValue::mul, 65536, 65536, 0},
      {"i32 sub wraps", BsonValue::sub, imin, 1, std::numeric_limits<std::int32_t>::max()},
      {"i32 div truncates", BsonValue::div, 7, -2, -3},
      {"i64 wraps", BsonValue::sub, lmin, std::int64_t{1}, std::numeric_limits<std::int64_t>::max()},
      {"i32 with i64", BsonValue::add, 1, std::int64_t{2}, std::int64_t{3}},
      {"i32 with double", BsonValue::add, 1, 0.5, 1.5},
      {"double div by zero", BsonValue::div, 1.0, 0, kInf},
      {"decimal with int", BsonValue::add, BsonValue(dec(15, 1)), 1, BsonValue(dec(25, 1))},
      {"decimal with double", BsonValue::mul, BsonValue(dec(2, 0)), 0.1, BsonValue(dec(2, 1))},
      {"decimal sub", BsonValue::sub, BsonValue(dec(1, 0)), BsonValue(dec(3, 0)), BsonValue(dec(2, 0, true))},
      {"string and number", BsonValue::add, "a", 1, BsonValue::null()},
      {"bool and number", BsonValue::mul, true, 1, BsonValue::null()},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto result = r.op(r.a, r.b);
    // Stops the test before the result is dereferenced, which would be undefined for an error.
    ASSERT_TRUE(result.has_value()) << result.error().message;
    // eq would fail on a different kind as well; the separate check tells a wrong kind from a
    // wrong value.
    EXPECT_EQ(result->type(), r.expected.type());
    EXPECT_TRUE(BsonValue::eq(*result, r.expected)) << result->debug_string();
  }
}

TEST(BsonValue, ArithmeticFailures) {
  struct Row {
    BsonValue a, b;
    std::string_view message;
  };
  // The lowest integer divided by -1 is the one quotient that does not fit: 2147483648 is one
  // above the largest Int32. NaN and 1e30 have no decimal form, so next to a decimal they fail in
  // the conversion, before any division takes place.
  const std::vector<Row> rows = {
      {1, 0, "divide by zero"},
      {std::int64_t{5}, 0, "divide by zero"},
      {std::numeric_limits<std::int32_t>::min(), -1, "integer overflow"},
      {std::numeric_limits<std::int64_t>::min(), std::int64_t{-1}, "integer overflow"},
      {BsonValue(dec(1, 0)), kNaN, "overflow converting double to decimal"},
      {1e30, BsonValue(dec(1, 0)), "overflow converting double to decimal"},
      {BsonValue(dec(1, 0)), BsonValue(dec(0, 0)), "divide by zero"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.a.debug_string() + " / " + r.b.debug_string());
    const auto result = BsonValue::div(r.a, r.b);
    // error() may be read only when there is no value, so this has to be an ASSERT.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, r.message);
  }
}

TEST(BsonValue, DebugText) {
  // The second key holds a quote, so the expected text shows that keys are escaped in the same way
  // as string values.
  BsonDocument d = doc({{"a", 1}, {"q\"", BsonArray{true, BsonValue::null()}}});
  struct Row {
    BsonValue v;
    std::string text;
  };
  // The kind is spelled out so that equal numbers stay distinguishable: 5 prints as Int32(5), and
  // a whole double keeps a decimal point, as in Double(1.0). Kinds without a payload print their
  // bare name.
  const std::vector<Row> rows = {
      {5, "Int32(5)"},
      {std::int64_t{-5}, "Int64(-5)"},
      {1.0, "Double(1.0)"},
      {0.1, "Double(0.1)"},
      {1e21, "Double(1000000000000000000000.0)"},
      {kNaN, "Double(NaN)"},
      {"a\"b\\\n", "String(\"a\\\"b\\\\\\n\")"},
      {BsonValue::null(), "Null"},
      {BsonValue::min_value(), "MinValue"},
      {BsonValue::max_value(), "MaxValue"},
      {d, "Document({\"a\": Int32(1), \"q\\\"\": Array([Boolean(true), Null])})"},
      {BsonBinary{1, 255}, "Binary([1, 255])"},
      {false, "Boolean(false)"},
      {DateTime(DateTime::kUnixEpochTicks), "DateTime(1970-01-01T00:00:00.0000000)"},
      {ObjectId(ObjectId::Bytes{0xAB, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01}),
       "ObjectId(ObjectId(ab0000000000000000000001))"},
      {BsonValue(dec(150, 2, true)), "Decimal(Decimal128(96000000000000000000000000000280))"},
  };
  for (const Row& r : rows) EXPECT_EQ(r.v.debug_string(), r.text);
}

// Linux paths may hold any bytes; a text that is not UTF-8 must be found
// wherever it sits before it can reach a file.
TEST(BsonDocumentTexts, FindsTheFirstTextThatIsNotUtf8) {
  struct Row {
    const char* what;
    BsonDocument document;
    // Keys are joined by dots and array positions stand in brackets; nullopt means that nothing
    // invalid is expected.
    std::optional<std::string> path;
  };
  // The search stops at the first bad text in entry order, so the row with two of them reports
  // brumo.args[1] and not "later". A bad key appears in the path with its byte escaped, which
  // keeps the path printable. The surrogate row is shaped like a three-byte sequence, but UTF-8
  // does not allow surrogates.
  const Row rows[] = {
      {"valid texts", doc({{"Path", "/home/u/caf\xC3\xA9"}, {"k\xC3\xA9y", BsonArray{"\xF0\x9F\x98\x80"}}}), {}},
      {"a value", doc({{"_id", 1}, {"Path", "/home/u/caf\xE9"}}), "Path"},
      {"in a sub-document's array", doc({{"brumo", doc({{"args", BsonArray{"-a", "b\xFF"}}})}, {"later", "\xFF"}}),
       "brumo.args[1]"},
      {"a key", doc({{"ok", doc({{"caf\xE9", 1}})}}), "ok.caf\\xE9"},
      {"a truncated sequence", doc({{"t", "\xE2\x82"}}), "t"},
      {"an encoded surrogate", doc({{"t", "\xED\xA0\x80"}}), "t"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto found = find_invalid_utf8(row.document);
    // Presence is compared first, so that row.path holds a value whenever found does below.
    ASSERT_EQ(found.has_value(), row.path.has_value());
    if (found) {
      EXPECT_EQ(found->path, *row.path);
    }
  }
  // The bad text's debug form stays valid UTF-8: logs and the front end show it.
  EXPECT_EQ(BsonValue("caf\xE9 \xC3\xA9").debug_string(), "String(\"caf\\x{e9} \xC3\xA9\")");
}

TEST(BsonValue, CopiesAreDeepAndMovesLeaveNull) {
  BsonValue original(doc({{"inner", doc({{"x", 1}})}}));
  BsonValue copy = original.clone();
  // Changes a document two levels down in the copy; if any level were shared, the original would
  // show 2 on the next line.
  copy.as_document()->get("inner")->as_document()->insert("x", 2);
  EXPECT_EQ(*original.as_document()->index("inner").as_document()->get("x"), BsonValue(1));

  // A moved-from value must read as Null, not as an emptied document.
  BsonValue moved = std::move(copy);
  EXPECT_TRUE(copy.is_null());  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(moved.is(BsonType::Document));

  // Assigning a value or a document its own child, by copy or by move, must
  // not read freed storage (the sanitizer build checks).
  BsonValue nested(BsonArray{BsonArray{1, 2}});
  // The source is owned by the target: [[1, 2]] becomes its own first element [1, 2].
  nested = std::move((*nested.as_array())[0]);
  EXPECT_TRUE(BsonValue::eq(nested, BsonValue(BsonArray{1, 2})));
  // The same by copy: [1, 2] becomes its second element, 2.
  nested = (*nested.as_array())[1];
  EXPECT_TRUE(BsonValue::eq(nested, BsonValue(2)));
  // The text is long so that the string keeps it on the heap, where a read after release can be
  // detected. A short one could sit inside the string object itself.
  BsonValue text(BsonArray{"a long text that does not fit in place"});
  text = (*text.as_array())[0];
  EXPECT_TRUE(BsonValue::eq(text, BsonValue("a long text that does not fit in place")));

  BsonDocument outer = doc({{"a", doc({{"x", 1}})}, {"b", 2}});
  // BsonDocument has assignment operators of its own, so the child-to-parent case is repeated for
  // it, here by copy and further down by move.
  outer = *outer.get("a")->as_document();
  EXPECT_TRUE(BsonDocument::eq(outer, doc({{"x", 1}})));
  // The assignment above left only {"x": 1}, so a nested document has to be built again for the
  // move.
  outer = doc({{"a", doc({{"y", 3}})}, {"b", 2}});
  outer = std::move(*outer.get("a")->as_document());
  EXPECT_TRUE(BsonDocument::eq(outer, doc({{"y", 3}})));
}

TEST(CompareUtf16Ordinal, CodeUnitOrder) {
  struct Row {
    std::string a, b;
    std::strong_ordering expected;
  };
  // A character beyond U+FFFF starts with a unit in D800..DBFF in UTF-16. That puts U+10000 above
  // U+D7FF but below U+E000 and U+FFFF, the reverse of code point order for the last two.
  const std::vector<Row> rows = {
      {"", "", std::strong_ordering::equal},
      {"a", "ab", std::strong_ordering::less},
      {"B", "a", std::strong_ordering::less},
      {"\xF0\x90\x80\x80", "\xEF\xBF\xBF", std::strong_ordering::less},         // U+10000 < U+FFFF
      {"\xF0\x90\x80\x80", "\xEE\x80\x80", std::strong_ordering::less},         // U+10000 < U+E000
      {"\xED\x9F\xBF", "\xF0\x90\x80\x80", std::strong_ordering::less},         // U+D7FF < U+10000
      {"\xF0\x9F\x98\x80", "\xF0\x90\x80\x80", std::strong_ordering::greater},  // U+1F600 > U+10000
      {"\xC3\xA9", "z", std::strong_ordering::greater},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.a + " vs " + r.b);
    EXPECT_EQ(compare_utf16_ordinal(r.a, r.b), r.expected);
    // Comparing 0 with an ordering reverses it: less becomes greater, and equal stays equal.
    EXPECT_EQ(compare_utf16_ordinal(r.b, r.a), 0 <=> r.expected);
  }
}

TEST(BsonDocumentKeys, CaseInsensitiveEquality) {
  struct Row {
    std::string a, b;
    bool equal;
  };
  // Keys match when their characters agree after lower-casing one by one. The result may be longer
  // than the source, as with U+0130, so keys of different byte length can still be equal.
  const std::vector<Row> rows = {
      {"Path", "pATH", true},
      {"\xC4\xB0", "i\xCC\x87", true},  // U+0130 lower-cases to "i" U+0307
      {"\xC4\xB0", "i", false},
      {"\xC3\x9F", "SS", false},  // no case folding beyond lower-casing
      {"\xC3\x9F", "ss", false},
      {"\xCE\xA3", "\xCF\x83", true},  // Σ and σ
      // Each character on its own: a word-final capital sigma is σ, not ς.
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83", true},
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82", false},
      {"\xE2\x84\xAA", "k", true},  // KELVIN SIGN lower-cases to ASCII k
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89", true},
      {"a", "ab", false},
      {"", "", true},
      // An ASCII run before the first character beyond ASCII decides only
      // where it differs.
      {"pa\xE2\x84\xAA", "PAk", true},
      {"pb\xE2\x84\xAA", "pak", false},
      {"ab", "ab\xC4\xB0", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.a + " vs " + r.b);
    EXPECT_EQ(eq_ignore_case(r.a, r.b), r.equal);
    // Equal keys must hash alike or a hash lookup would miss them. Nothing is demanded of unequal
    // keys, since they may collide.
    if (r.equal) {
      EXPECT_EQ(hash_ignore_case(r.a, 7), hash_ignore_case(r.b, 7));
    }
  }
}

// The parameter is the number of numbered keys that the test inserts before "Path".
class BsonDocumentSizes : public ::testing::TestWithParam<int> {};

// Small documents are searched directly and larger ones through the hash index;
// both must behave alike.
TEST_P(BsonDocumentSizes, InsertGetReplaceRemove) {
  const int n = GetParam();
  BsonDocument d;
  // Each value equals the number in its key, so a lookup that lands on the wrong entry is noticed.
  for (int i = 0; i < n; ++i) d.insert("Key" + std::to_string(i), i);
  d.insert("Path", "old");
  d.insert("path", "new");  // same key: replaces in place, keeps "Path"
  ASSERT_EQ(d.size(), static_cast<std::size_t>(n + 1));
  // "Path" was added after n keys and so stands at position n; replacing its value must neither
  // move it nor change its spelling.
  EXPECT_EQ(d.at_position(n).key, "Path");
  EXPECT_EQ(*d.get("PATH")->as_string(), "new");
  for (int i = 0; i < n; ++i) EXPECT_EQ(*d.get("kEy" + std::to_string(i))->as_int32(), i);
  // get reports a missing key with a null pointer, while index gives a Null value that can be used
  // without a check.
  EXPECT_EQ(d.get("missing"), nullptr);
  EXPECT_TRUE(d.index("missing").is_null());

  // With n = 0 there is no Key0 to remove.
  if (n > 0) {
    auto removed = d.remove("KEY0");
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(*removed->as_int32(), 0);
    EXPECT_EQ(d.get("key0"), nullptr);
    // The remaining entries keep their order and move up by one, so Key1 comes first, or "Path"
    // when Key0 was the only numbered key.
    EXPECT_EQ(d.at_position(0).key, n > 1 ? "Key1" : "Path");
    // The last entry has changed position, so this lookup fails if removal leaves old positions in
    // the index.
    EXPECT_EQ(*d.get("path")->as_string(), "new");
  }
  EXPECT_FALSE(d.remove("missing").has_value());
}
// The document holds one entry more than the parameter, so 7, 8 and 9 give 8, 9 and 10 entries.
INSTANTIATE_TEST_SUITE_P(Sizes, BsonDocumentSizes, ::testing::Values(0, 1, 7, 8, 9, 40));

TEST(BsonDocument, EntryIntoDocumentMut) {
  BsonDocument d = doc({{"a", 5}, {"b", 6}});
  BsonDocument& sub = d.entry("A").into_document_mut();  // replaces Int32 5 in place
  sub.insert("x", 1);
  BsonDocument& fresh = d.entry("c").into_document_mut();  // appended
  fresh.insert("y", 2);
  d.entry("C").into_document_mut().insert("z", 3);  // the existing document

  // "A" and "C" matched existing entries, so only "c" was added to the first two.
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d.at_position(0).key, "a");
  EXPECT_EQ(d.at_position(0).value.debug_string(), "Document({\"x\": Int32(1)})");
  EXPECT_EQ(d.at_position(2).value.debug_string(), "Document({\"y\": Int32(2), \"z\": Int32(3)})");
}

TEST(BsonDocument, ConvenienceInserts) {
  BsonDocument d;
  d.insert_optional("present", std::string("x"));
  // An absent optional is stored as a Null entry and not skipped, as the expected text shows.
  d.insert_optional("absent", std::nullopt);
  d.insert("list", BsonArray{1, "a"});
  d.insert("when", DateTime(0));
  // or_insert hands back a reference to the stored value, so the assignment below changes the
  // document itself.
  BsonValue& slot = d.entry("count").or_insert(0);
  slot = 5;
  d.entry("COUNT").or_insert(9);  // occupied: keeps 5
  EXPECT_EQ(d.debug_string(),
            "{\"present\": String(\"x\"), \"absent\": Null, \"list\": Array([Int32(1), String(\"a\")]), "
            "\"when\": DateTime(0001-01-01T00:00:00.0000000), \"count\": Int32(5)}");
}

TEST(CaseInsensitiveKey, MapByName) {
  // The hash and the key's own equality have to ignore case in the same way, otherwise a lookup
  // would search the wrong bucket.
  std::unordered_map<CaseInsensitiveKey, int, CaseInsensitiveHash> collections;
  collections.emplace(CaseInsensitiveKey("Projects"), 1);
  collections.emplace(CaseInsensitiveKey("\xC4\xB0ndex"), 2);  // U+0130
  EXPECT_EQ(collections.at(CaseInsensitiveKey("PROJECTS")), 1);
  EXPECT_EQ(collections.at(CaseInsensitiveKey("i\xCC\x87NDEX")), 2);
  // The spelling differs but the key is taken, so emplace reports false.
  EXPECT_FALSE(collections.emplace(CaseInsensitiveKey("projects"), 3).second);
  // U+0130 lower-cases to "i" followed by U+0307, so a plain "index" is a different key.
  EXPECT_EQ(collections.find(CaseInsensitiveKey("index")), collections.end());
}

TEST(BsonDocument, NulKeyIsRefused) {
  BsonDocument d;
  // The length is given because a string built from the literal alone would end at the NUL.
  const auto r = d.try_insert(std::string("a\0b", 3), 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "Key contains null char, which is disallowed for bson");
  EXPECT_TRUE(d.empty());
  // insert has no way to return the error and ends the process instead. The empty pattern accepts
  // whatever is printed on the way out.
  EXPECT_DEATH(d.insert(std::string("a\0b", 3), 1), "");
}

TEST(BsonDocument, OrderBetweenDocumentsIsDeterministic) {
  // The entries are the same in a different order: eq ignores that order and cmp does not, so a
  // nonzero cmp does not mean that two documents are unequal.
  const BsonDocument a = doc({{"a", 1}, {"b", 2}});
  const BsonDocument b = doc({{"b", 2}, {"a", 1}});
  EXPECT_TRUE(BsonDocument::eq(a, b));
  EXPECT_EQ(BsonDocument::cmp(a, b), std::strong_ordering::less);  // "a" before "b" in the first entry
  EXPECT_EQ(BsonDocument::cmp(b, a), std::strong_ordering::greater);
  EXPECT_EQ(BsonDocument::cmp(a, a), std::strong_ordering::equal);
  // Inside arrays too.
  EXPECT_EQ(BsonValue::cmp(BsonArray{a}, BsonArray{b}), std::strong_ordering::less);
}

}  // namespace
}  // namespace litedb::bson
