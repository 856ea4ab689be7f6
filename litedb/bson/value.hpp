#pragma once
// BsonValue: one value of the database file, of one of fifteen kinds. Every
// stored document, every index key and every expression result is one.
//
// Two relations, on purpose different:
//   BsonValue::cmp  - the total order of index keys, range scans and SORT. Numbers
//                     of different kinds compare by value (Int32 1 == Double 1.0).
//   BsonValue::eq   - equality, stricter: different kinds are never equal and a
//                     NaN Double equals nothing. operator== is eq.
//
// Documents and arrays are held in place, not in a heap cell of their own:
// a value that is moved takes its document's entries along, so a pointer from
// as_document() or as_array() lasts only as long as the value stays put.
//
// Including this header also makes BsonDocument (document.hpp) available.

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "litedb/bson/date_time.hpp"
#include "litedb/bson/decimal128.hpp"
#include "litedb/bson/document.hpp"
#include "litedb/bson/object_id.hpp"

namespace litedb::bson {

class BsonValue;

// An owned, ordered list of values.
using BsonArray = std::vector<BsonValue>;
// The payload of a Binary value (generic subtype).
using BsonBinary = std::vector<std::uint8_t>;

// The kinds in type order: the numeric value is the kind's rank in
// BsonValue::cmp and the type number of the file's index keys.
enum class BsonType : std::uint8_t {
  MinValue = 0,
  Null = 1,
  Int32 = 2,
  Int64 = 3,
  Double = 4,
  Decimal = 5,
  String = 6,
  Document = 7,
  Array = 8,
  Binary = 9,
  ObjectId = 10,
  Guid = 11,
  Boolean = 12,
  DateTime = 13,
  MaxValue = 14,
};

// "Int32", "Document", ... as debug text names the kinds.
std::string_view type_name(BsonType type);
bool is_numeric(BsonType type);

// Orders two UTF-8 texts by their UTF-16 code units as unsigned numbers; a
// proper prefix is less, so characters above U+FFFF sort before U+E000..U+FFFF.
// Bytes that are not valid UTF-8 count as U+FFFD.
std::strong_ordering compare_utf16_ordinal(std::string_view a, std::string_view b);

namespace detail {
struct MinValueTag {
  friend bool operator==(MinValueTag, MinValueTag) = default;
};
struct NullTag {
  friend bool operator==(NullTag, NullTag) = default;
};
struct MaxValueTag {
  friend bool operator==(MaxValueTag, MaxValueTag) = default;
};
}  // namespace detail

class BsonValue {
 public:
  // Null.
  BsonValue() noexcept;
  static BsonValue min_value();
  static BsonValue null();
  static BsonValue max_value();

  BsonValue(std::int32_t v);
  BsonValue(std::int64_t v);
  BsonValue(double v);
  BsonValue(Decimal128 v);
  BsonValue(std::string v);
  BsonValue(std::string_view v);
  BsonValue(const char* v);
  BsonValue(BsonDocument v);
  BsonValue(BsonArray v);
  BsonValue(BsonBinary v);
  BsonValue(ObjectId v);
  BsonValue(Guid v);
  BsonValue(bool v);
  BsonValue(DateTime v);
  // A pointer would otherwise become the Boolean true: passing a
  // `const BsonValue*` where a value is meant must not compile.
  template <class T>
  BsonValue(const T*) = delete;
  BsonValue(std::nullptr_t) = delete;

  static BsonValue from_str(std::string_view v) { return BsonValue(v); }
  static BsonValue from_string(std::string v) { return BsonValue(std::move(v)); }

  // Copies are deep: text, bytes, every entry and element get storage of their own.
  BsonValue(const BsonValue& other);
  BsonValue& operator=(const BsonValue& other);
  // A moved-from value is Null.
  BsonValue(BsonValue&& other) noexcept;
  BsonValue& operator=(BsonValue&& other) noexcept;
  ~BsonValue();

  BsonValue clone() const { return *this; }

  BsonType type() const { return static_cast<BsonType>(v_.index()); }
  std::string_view type_name() const { return bson::type_name(type()); }
  bool is(BsonType t) const { return type() == t; }
  bool is_null() const { return type() == BsonType::Null; }
  bool is_number() const { return is_numeric(type()); }

  // The payload when the value is of that kind, otherwise nullptr.
  const std::int32_t* as_int32() const { return std::get_if<std::int32_t>(&v_); }
  const std::int64_t* as_int64() const { return std::get_if<std::int64_t>(&v_); }
  const double* as_double() const { return std::get_if<double>(&v_); }
  const Decimal128* as_decimal() const { return std::get_if<Decimal128>(&v_); }
  const std::string* as_string() const { return std::get_if<std::string>(&v_); }
  std::string* as_string() { return std::get_if<std::string>(&v_); }
  const BsonDocument* as_document() const { return std::get_if<BsonDocument>(&v_); }
  BsonDocument* as_document() { return std::get_if<BsonDocument>(&v_); }
  const BsonArray* as_array() const { return std::get_if<BsonArray>(&v_); }
  BsonArray* as_array() { return std::get_if<BsonArray>(&v_); }
  const BsonBinary* as_binary() const { return std::get_if<BsonBinary>(&v_); }
  BsonBinary* as_binary() { return std::get_if<BsonBinary>(&v_); }
  const ObjectId* as_object_id() const { return std::get_if<ObjectId>(&v_); }
  const Guid* as_guid() const { return std::get_if<Guid>(&v_); }
  const bool* as_boolean() const { return std::get_if<bool>(&v_); }
  const DateTime* as_date_time() const { return std::get_if<DateTime>(&v_); }

  // The total order (see the top of this file). Two documents compare by entry
  // count, then entry by entry in their order (key by UTF-16 code units, then
  // value), so the order is defined for every pair of values.
  static std::strong_ordering cmp(const BsonValue& a, const BsonValue& b);
  static bool eq(const BsonValue& a, const BsonValue& b);
  friend bool operator==(const BsonValue& a, const BsonValue& b) { return eq(a, b); }

  // Int32/Int64 as they are; Double truncated toward zero and saturated (NaN
  // gives 0); Decimal's integer part when it fits; nullopt for other kinds.
  std::optional<std::int64_t> to_i64() const;

  // The result kind follows the operands: Int32 with Int32 gives Int32 (wrapping),
  // with Int64 gives Int64, with Double gives Double, with Decimal gives Decimal;
  // any non-numeric operand gives Null. Failures: integer division by zero
  // ("divide by zero"), the most negative integer divided by -1 ("integer
  // overflow"), a Double without a decimal form in a Decimal operation
  // ("overflow converting double to decimal") and the Decimal128 failures.
  static std::expected<BsonValue, ArithmeticError> add(const BsonValue& a, const BsonValue& b);
  static std::expected<BsonValue, ArithmeticError> sub(const BsonValue& a, const BsonValue& b);
  static std::expected<BsonValue, ArithmeticError> mul(const BsonValue& a, const BsonValue& b);
  static std::expected<BsonValue, ArithmeticError> div(const BsonValue& a, const BsonValue& b);

  // Int32(5), Double(1.0), String("a\"b"), Document({"a": Int32(1)}), Null, ...
  std::string debug_string() const;
  void append_debug(std::string& out) const;

 private:
  using Storage =
      std::variant<detail::MinValueTag, detail::NullTag, std::int32_t, std::int64_t, double, Decimal128, std::string,
                   BsonDocument, BsonArray, BsonBinary, ObjectId, Guid, bool, DateTime, detail::MaxValueTag>;
  explicit BsonValue(Storage v);

  Storage v_;
};

// Appends `text` quoted, with quotes, backslashes and control characters
// escaped, and each byte that is not part of valid UTF-8 as \x{e9}.
void append_debug_quoted(std::string& out, std::string_view text);

// A text that is not valid UTF-8: a String value or a document key.
struct InvalidText {
  // From the document's top: "Path", "brumo.args[1]"; a bad key shows its
  // bytes that are not UTF-8 as \xE9.
  std::string path;
  // The String value, or the value under the bad key.
  const BsonValue* value;
};
// The first such text in `document`, at any depth. One of them makes the
// whole data file unreadable, here and for the other engine.
std::optional<InvalidText> find_invalid_utf8(const BsonDocument& document);
// The shortest text that reads back as the same double, positional (never an
// exponent): "1", "0.1", "-0", "1000000000000000000000". NaN and the infinities
// give "NaN", "inf" and "-inf".
std::string format_double(double value);

struct BsonDocument::Entry {
  std::string key;
  BsonValue value;
};

inline std::size_t BsonDocument::size() const { return entries_.size(); }
inline bool BsonDocument::empty() const { return entries_.empty(); }
inline BsonDocument::const_iterator BsonDocument::begin() const { return entries_.begin(); }
inline BsonDocument::const_iterator BsonDocument::end() const { return entries_.end(); }
inline void BsonDocument::reserve(std::size_t n) { entries_.reserve(n); }
inline const BsonDocument::Entry& BsonDocument::at_position(std::size_t i) const { return entries_[i]; }
inline BsonValue& BsonDocument::value_at_position(std::size_t i) { return entries_[i].value; }

}  // namespace litedb::bson
