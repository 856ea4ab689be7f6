/*
 * Implements what a BsonValue does: construction, copying, order, equality, integer conversion,
 * arithmetic and debug text, plus a search for text that is not UTF-8. Operations branch on type()
 * and then dereference the matching accessor unchecked, so a case label and its accessor must
 * agree. cmp and arith bring numbers of different kinds together through numeric_as_decimal, while
 * eq never crosses kinds. Arrays and documents are handled by recursion, so the cost and depth of
 * these calls follow the nesting of the value.
 */
#include "litedb/bson/value.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/number_text.hpp"
#include "base/unicode.hpp"
#include "litedb/bson/detail/utf8.hpp"

namespace litedb::bson {

namespace {

// The tests compare these messages literally, and the decimal division is expected to report the
// same text for a zero divisor.
constexpr ArithmeticError kDivideByZero{"divide by zero"};
constexpr ArithmeticError kIntegerOverflow{"integer overflow"};
constexpr ArithmeticError kDoubleToDecimal{"overflow converting double to decimal"};

// The sort key of a code point in UTF-16 code-unit order: supplementary
// characters (lead surrogates D800..DBFF) sort between U+D7FF and U+E000.
std::uint32_t utf16_sort_key(char32_t cp) {
  // Lifts U+E000..U+FFFF above the last code point, 0x10FFFF: U+FFFF becomes 0x20FFFF while
  // U+10000 stays 0x10000 and so sorts first. The order inside each range is unchanged.
  if (cp >= 0xE000 && cp <= 0xFFFF) return static_cast<std::uint32_t>(cp) + 0x200000u;
  return static_cast<std::uint32_t>(cp);
}

// Walks UTF-8 text one code point at a time without allocating. It keeps only a view, so the text
// must outlive the reader.
struct CodePointReader {
  std::string_view text;
  std::size_t pos = 0;
  bool done() const { return pos >= text.size(); }
  // Must not be called once done() is true, as it reads the byte at pos without a check. Each call
  // advances by at least one byte, so loops over it end.
  char32_t next() {
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      ++pos;
      return c;
    }
    if (auto d = base::unicode::decode_utf8(text, pos)) {
      pos += d->length;
      return d->code_point;
    }
    // A byte that starts no valid sequence is consumed alone and read as U+FFFD, so different
    // invalid bytes rank alike here, although eq still tells them apart.
    ++pos;
    return 0xFFFD;
  }
};

// The built-in <=> on doubles gives a partial ordering with NaN unordered. This one places NaN
// below every other double and equal to itself; -0.0 and 0.0 tie.
std::strong_ordering cmp_double(double a, double b) {
  const bool an = std::isnan(a), bn = std::isnan(b);
  if (an || bn) {
    if (an && bn) return std::strong_ordering::equal;
    return an ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  if (a < b) return std::strong_ordering::less;
  if (a > b) return std::strong_ordering::greater;
  return std::strong_ordering::equal;
}

// A numeric value as a decimal for comparing across kinds; nullopt for a double
// without a decimal form.
std::optional<Decimal128> numeric_as_decimal(const BsonValue& v) {
  switch (v.type()) {
    case BsonType::Int32: return Decimal128::from_i32(*v.as_int32());
    case BsonType::Int64: return Decimal128::from_i64(*v.as_int64());
    // The conversion keeps 15 significant digits, so 1.0000000000000002 becomes 1. It gives
    // nothing for NaN, the infinities or a magnitude such as 1e30.
    case BsonType::Double: return Decimal128::from_f64(*v.as_double());
    case BsonType::Decimal: return *v.as_decimal();
    // Callers test for a numeric kind first, so for them nullopt points to a double that has no
    // decimal form.
    default: return std::nullopt;
  }
}

// Lexicographic order for arrays and binaries: the first differing element decides, and length
// counts only when one sequence is a prefix of the other.
template <class T>
std::strong_ordering cmp_sequence(const T& a, const T& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    std::strong_ordering o = std::strong_ordering::equal;
    // Array elements have to go through BsonValue::cmp, which knows the order across kinds; bytes
    // compare directly as unsigned numbers.
    if constexpr (std::is_same_v<typename T::value_type, BsonValue>) {
      o = BsonValue::cmp(a[i], b[i]);
    } else {
      o = a[i] <=> b[i];
    }
    if (o != 0) return o;
  }
  return a.size() <=> b.size();
}

enum class Op { Add, Sub, Mul, Div };

// UInt must be the unsigned type of the same width as Int, or results would wrap at the wrong
// place. With Int32, 2147483647 + 1 is computed as 0x80000000 and comes back as -2147483648.
template <class Int, class UInt>
std::expected<Int, ArithmeticError> int_op(Op op, Int a, Int b) {
  // Unsigned arithmetic wraps by definition; the conversion back is modular.
  const UInt ua = static_cast<UInt>(a), ub = static_cast<UInt>(b);
  switch (op) {
    case Op::Add: return static_cast<Int>(static_cast<UInt>(ua + ub));
    case Op::Sub: return static_cast<Int>(static_cast<UInt>(ua - ub));
    case Op::Mul: return static_cast<Int>(static_cast<UInt>(ua * ub));
    case Op::Div:
      if (b == 0) return std::unexpected(kDivideByZero);
      // The quotient would be one above the largest Int, and the division itself is undefined in
      // C++, so it is refused and not wrapped like the other operations.
      if (a == std::numeric_limits<Int>::min() && b == -1) return std::unexpected(kIntegerOverflow);
      return static_cast<Int>(a / b);
  }
  return Int{};
}

// Called only after decimals have been dealt with, so the default case can take the value to be a
// Double. An Int64 beyond 2^53 may be rounded.
double as_f64(const BsonValue& v) {
  switch (v.type()) {
    case BsonType::Int32: return *v.as_int32();
    case BsonType::Int64: return static_cast<double>(*v.as_int64());
    default: return *v.as_double();
  }
}

// Picks the kind of the result from the operands: Decimal wins over Double, Double over Int64, and
// two Int32 stay Int32. The branches must be tested in this order, because each one relies on the
// wider kinds being gone. An operand that is not a number gives Null as a successful result.
std::expected<BsonValue, ArithmeticError> arith(Op op, const BsonValue& a, const BsonValue& b) {
  if (!a.is_number() || !b.is_number()) return BsonValue();
  const BsonType ta = a.type(), tb = b.type();

  if (ta == BsonType::Decimal || tb == BsonType::Decimal) {
    const auto da = numeric_as_decimal(a);
    const auto db = numeric_as_decimal(b);
    // A double next to a decimal can fail here before the operation starts: decimal 1 divided by
    // NaN reports the conversion, not the division.
    if (!da || !db) return std::unexpected(kDoubleToDecimal);
    std::expected<Decimal128, ArithmeticError> r;
    switch (op) {
      case Op::Add: r = Decimal128::add(*da, *db); break;
      case Op::Sub: r = Decimal128::sub(*da, *db); break;
      case Op::Mul: r = Decimal128::mul(*da, *db); break;
      case Op::Div: r = Decimal128::div(*da, *db); break;
    }
    // Errors from the decimal operation, such as a zero divisor, are passed on unchanged.
    if (!r) return std::unexpected(r.error());
    return BsonValue(*r);
  }
  // Doubles follow IEEE rules and never report an error: 1.0 divided by Int32 0 is infinity.
  if (ta == BsonType::Double || tb == BsonType::Double) {
    const double x = as_f64(a), y = as_f64(b);
    switch (op) {
      case Op::Add: return BsonValue(x + y);
      case Op::Sub: return BsonValue(x - y);
      case Op::Mul: return BsonValue(x * y);
      case Op::Div: return BsonValue(x / y);
    }
  }
  if (ta == BsonType::Int32 && tb == BsonType::Int32) {
    auto r = int_op<std::int32_t, std::uint32_t>(op, *a.as_int32(), *b.as_int32());
    if (!r) return std::unexpected(r.error());
    return BsonValue(*r);
  }
  // At least one operand is an Int64 by now and the other is an Int64 or Int32. to_i64 has a value
  // for both kinds, so dereferencing it is valid.
  auto r = int_op<std::int64_t, std::uint64_t>(op, *a.to_i64(), *b.to_i64());
  if (!r) return std::unexpected(r.error());
  return BsonValue(*r);
}

}  // namespace

// The views refer to string literals and stay valid for the whole run. append_debug starts its
// output with these names, so a change here changes the debug text.
std::string_view type_name(BsonType type) {
  switch (type) {
    case BsonType::MinValue: return "MinValue";
    case BsonType::Null: return "Null";
    case BsonType::Int32: return "Int32";
    case BsonType::Int64: return "Int64";
    case BsonType::Double: return "Double";
    case BsonType::Decimal: return "Decimal";
    case BsonType::String: return "String";
    case BsonType::Document: return "Document";
    case BsonType::Array: return "Array";
    case BsonType::Binary: return "Binary";
    case BsonType::ObjectId: return "ObjectId";
    case BsonType::Guid: return "Guid";
    case BsonType::Boolean: return "Boolean";
    case BsonType::DateTime: return "DateTime";
    case BsonType::MaxValue: return "MaxValue";
  }
  // Reached only by a number outside the enum, for example one produced by a cast.
  return "Unknown";
}

// These four kinds compare by value with one another in cmp; any other pair of different kinds is
// ranked by kind alone.
bool is_numeric(BsonType type) {
  return type == BsonType::Int32 || type == BsonType::Int64 || type == BsonType::Double || type == BsonType::Decimal;
}

// Gives the order of the UTF-16 forms without converting the texts: both are read in step, and the
// first pair of differing sort keys decides.
std::strong_ordering compare_utf16_ordinal(std::string_view a, std::string_view b) {
  CodePointReader ra{a}, rb{b};
  while (!ra.done() && !rb.done()) {
    const std::uint32_t ka = utf16_sort_key(ra.next());
    const std::uint32_t kb = utf16_sort_key(rb.next());
    if (ka != kb) return ka <=> kb;
  }
  // One text is a prefix of the other, or both ended together. The shorter one is less, so "a"
  // comes before "ab".
  if (ra.done() && rb.done()) return std::strong_ordering::equal;
  return ra.done() ? std::strong_ordering::less : std::strong_ordering::greater;
}

// --- construction -----------------------------------------------------------

BsonValue::BsonValue() noexcept : v_(detail::NullTag{}) {}
// Takes a ready payload; min_value and max_value use it to store their tags, which have no public
// constructor here.
BsonValue::BsonValue(Storage v) : v_(std::move(v)) {}
BsonValue BsonValue::min_value() { return BsonValue(Storage(detail::MinValueTag{})); }
BsonValue BsonValue::null() { return BsonValue(); }
BsonValue BsonValue::max_value() { return BsonValue(Storage(detail::MaxValueTag{})); }

BsonValue::BsonValue(std::int32_t v) : v_(v) {}
BsonValue::BsonValue(std::int64_t v) : v_(v) {}
BsonValue::BsonValue(double v) : v_(v) {}
BsonValue::BsonValue(Decimal128 v) : v_(v) {}
BsonValue::BsonValue(std::string v) : v_(std::move(v)) {}
BsonValue::BsonValue(std::string_view v) : v_(std::string(v)) {}
// Reads up to the first NUL, so text that contains one has to come in as a std::string or a
// string_view.
BsonValue::BsonValue(const char* v) : v_(std::string(v)) {}
// The indexes 7 and 8 must remain the positions of the document and array alternatives in Storage;
// reordering the variant means changing them here too.
BsonValue::BsonValue(BsonDocument v) : v_(std::in_place_index<7>, std::move(v)) {}
BsonValue::BsonValue(BsonArray v) : v_(std::in_place_index<8>, std::move(v)) {}
BsonValue::BsonValue(BsonBinary v) : v_(std::move(v)) {}
BsonValue::BsonValue(ObjectId v) : v_(v) {}
BsonValue::BsonValue(Guid v) : v_(v) {}
BsonValue::BsonValue(bool v) : v_(v) {}
BsonValue::BsonValue(DateTime v) : v_(v) {}

BsonValue::BsonValue(const BsonValue& other) = default;
// The old payload is untouched until the copy is complete, so a copy that throws leaves this value
// as it was.
BsonValue& BsonValue::operator=(const BsonValue& other) {
  if (this != &other) {
    // Copy first: `other` may live inside *this (v = (*v.as_array())[0]), and
    // the variant would drop the old payload before reading the new one.
    Storage copy = other.v_;
    v_ = std::move(copy);
  }
  return *this;
}
// Moving from a variant leaves the source holding an emptied payload of its old kind, so it is set
// to Null explicitly.
BsonValue::BsonValue(BsonValue&& other) noexcept : v_(std::move(other.v_)) { other.v_ = detail::NullTag{}; }
BsonValue& BsonValue::operator=(BsonValue&& other) noexcept {
  if (this != &other) {
    // Moving out first keeps this safe when `other` lives inside *this.
    Storage taken = std::move(other.v_);
    // Has to happen before the assignment below, which may destroy `other` together with the old
    // payload of *this.
    other.v_ = detail::NullTag{};
    v_ = std::move(taken);
  }
  return *this;
}
BsonValue::~BsonValue() = default;

// --- order and equality -----------------------------------------------------

std::strong_ordering BsonValue::cmp(const BsonValue& a, const BsonValue& b) {
  const BsonType ta = a.type(), tb = b.type();
  if (ta != tb) {
    // The enum value of a kind is its rank, so renumbering BsonType would change the sort order.
    // An Int32 against a String is settled here without looking at either payload.
    if (!is_numeric(ta) || !is_numeric(tb)) return static_cast<int>(ta) <=> static_cast<int>(tb);
    // The kinds differ, so at most one side is a Double, and only a Double can lack a decimal
    // form. That is why as_double can be dereferenced when da or db is empty.
    const auto da = numeric_as_decimal(a);
    const auto db = numeric_as_decimal(b);
    // A double without a decimal form decides alone; NaN counts as not below zero.
    if (!da) return *a.as_double() < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    // The mirror of the line above: now b is the double, so one below zero makes a the greater.
    if (!db) return *b.as_double() < 0 ? std::strong_ordering::greater : std::strong_ordering::less;
    return Decimal128::cmp(*da, *db);
  }
  switch (ta) {
    case BsonType::MinValue:
    case BsonType::Null:
    case BsonType::MaxValue: return std::strong_ordering::equal;
    case BsonType::Int32: return *a.as_int32() <=> *b.as_int32();
    case BsonType::Int64: return *a.as_int64() <=> *b.as_int64();
    case BsonType::Double: return cmp_double(*a.as_double(), *b.as_double());
    case BsonType::Decimal: return Decimal128::cmp(*a.as_decimal(), *b.as_decimal());
    case BsonType::String: return compare_utf16_ordinal(*a.as_string(), *b.as_string());
    case BsonType::Document: return BsonDocument::cmp(*a.as_document(), *b.as_document());
    // Elements are compared by cmp again, so [1] as Int32 and [1] as Int64 tie although eq calls
    // them different.
    case BsonType::Array: return cmp_sequence(*a.as_array(), *b.as_array());
    case BsonType::Binary: return cmp_sequence(*a.as_binary(), *b.as_binary());
    case BsonType::ObjectId: return *a.as_object_id() <=> *b.as_object_id();
    case BsonType::Guid: return *a.as_guid() <=> *b.as_guid();
    case BsonType::Boolean: return *a.as_boolean() <=> *b.as_boolean();
    case BsonType::DateTime: return a.as_date_time()->ticks() <=> b.as_date_time()->ticks();
  }
  return std::strong_ordering::equal;
}

// Needs the same kind before it looks at the payload, so Int32 1 is not equal to Double 1.0.
// Doubles use ==, which makes NaN unequal to itself, and strings are compared byte by byte.
bool BsonValue::eq(const BsonValue& a, const BsonValue& b) {
  const BsonType t = a.type();
  if (t != b.type()) return false;
  switch (t) {
    case BsonType::MinValue:
    case BsonType::Null:
    case BsonType::MaxValue: return true;
    case BsonType::Int32: return *a.as_int32() == *b.as_int32();
    case BsonType::Int64: return *a.as_int64() == *b.as_int64();
    case BsonType::Double: return *a.as_double() == *b.as_double();
    case BsonType::Decimal: return *a.as_decimal() == *b.as_decimal();
    case BsonType::String: return *a.as_string() == *b.as_string();
    case BsonType::Document: return BsonDocument::eq(*a.as_document(), *b.as_document());
    case BsonType::Array: {
      const BsonArray& x = *a.as_array();
      const BsonArray& y = *b.as_array();
      // Checked first so that the loop can index both arrays with one counter.
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!eq(x[i], y[i])) return false;
      }
      return true;
    }
    case BsonType::Binary: return *a.as_binary() == *b.as_binary();
    case BsonType::ObjectId: return *a.as_object_id() == *b.as_object_id();
    case BsonType::Guid: return *a.as_guid() == *b.as_guid();
    case BsonType::Boolean: return *a.as_boolean() == *b.as_boolean();
    case BsonType::DateTime: return *a.as_date_time() == *b.as_date_time();
  }
  return false;
}

// --- conversions and arithmetic ---------------------------------------------

std::optional<std::int64_t> BsonValue::to_i64() const {
  switch (type()) {
    case BsonType::Int32: return *as_int32();
    case BsonType::Int64: return *as_int64();
    case BsonType::Double: {
      const double d = *as_double();
      if (std::isnan(d)) return 0;
      // 2^63 is exact in binary64; everything in [-2^63, 2^63) converts safely.
      if (d >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
      // The test is strict because -2^63 is itself a valid Int64 and goes through the cast below
      // unchanged.
      if (d < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
      // Within the range the cast drops the fraction, so -2.9 gives -2. NaN and values out of
      // range had to be removed first, since casting them is undefined.
      return static_cast<std::int64_t>(d);
    }
    // A decimal out of range gives nullopt, unlike a double, which is clamped.
    case BsonType::Decimal: return as_decimal()->to_i64();
    default: return std::nullopt;
  }
}

// This and the three functions below differ only in the Op they pass; the rules for mixed kinds
// and errors are in arith.
std::expected<BsonValue, ArithmeticError> BsonValue::add(const BsonValue& a, const BsonValue& b) {
  return arith(Op::Add, a, b);
}
std::expected<BsonValue, ArithmeticError> BsonValue::sub(const BsonValue& a, const BsonValue& b) {
  return arith(Op::Sub, a, b);
}
std::expected<BsonValue, ArithmeticError> BsonValue::mul(const BsonValue& a, const BsonValue& b) {
  return arith(Op::Mul, a, b);
}
std::expected<BsonValue, ArithmeticError> BsonValue::div(const BsonValue& a, const BsonValue& b) {
  return arith(Op::Div, a, b);
}

// --- debug text ---------------------------------------------------------------

std::string format_double(double value) {
  // NaN and the infinities have no digits to print, so they are handled before the positional
  // form, which writes 1e21 in full without an exponent.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  return base::shortest_positional(value);
}

// Produces valid UTF-8 whatever the bytes in `text`: complete sequences are copied, and a stray
// byte becomes an escape.
void append_debug_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 0x80) {
      if (auto decoded = base::unicode::decode_utf8(text, i)) {
        out.append(text.substr(i, decoded->length));
        // The loop header adds the last step, so only length - 1 is skipped here; a three-byte
        // character moves i by two and then one.
        i += decoded->length - 1;
      } else {
        // Doubled braces are literal braces to fmt, so byte E9 is written as \x{e9}.
        out += fmt::format("\\x{{{:x}}}", c);
      }
      continue;
    }
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

// Appends to one shared buffer so that nested values need no string of their own for each level.
void BsonValue::append_debug(std::string& out) const {
  const BsonType t = type();
  out += bson::type_name(t);
  // These kinds have no payload, so they get neither parentheses nor a case in the switch below.
  if (t == BsonType::MinValue || t == BsonType::Null || t == BsonType::MaxValue) return;
  out.push_back('(');
  switch (t) {
    case BsonType::Int32: out += std::to_string(*as_int32()); break;
    case BsonType::Int64: out += std::to_string(*as_int64()); break;
    case BsonType::Double: {
      std::string text = format_double(*as_double());
      // The shortest form of 1.0 is "1", which gets ".0" added to read as a double. NaN and inf
      // contain no point either and must stay as they are, hence the check for finite values.
      if (std::isfinite(*as_double()) && text.find('.') == std::string::npos) text += ".0";
      out += text;
      break;
    }
    case BsonType::Decimal: out += as_decimal()->debug_string(); break;
    case BsonType::String: append_debug_quoted(out, *as_string()); break;
    case BsonType::Document: as_document()->append_debug(out); break;
    case BsonType::Array: {
      out.push_back('[');
      bool first = true;
      for (const BsonValue& v : *as_array()) {
        if (!first) out += ", ";
        first = false;
        v.append_debug(out);
      }
      out.push_back(']');
      break;
    }
    case BsonType::Binary: {
      out.push_back('[');
      bool first = true;
      for (const std::uint8_t b : *as_binary()) {
        if (!first) out += ", ";
        first = false;
        // to_string writes the byte as a number; appending it directly would add a character.
        out += std::to_string(b);
      }
      out.push_back(']');
      break;
    }
    case BsonType::ObjectId: out += as_object_id()->debug_string(); break;
    case BsonType::Guid: out += as_guid()->debug_string(); break;
    case BsonType::Boolean: out += *as_boolean() ? "true" : "false"; break;
    case BsonType::DateTime: out += as_date_time()->to_string(); break;
    default: break;
  }
  out.push_back(')');
}

namespace {

// `text` with every byte that is not part of valid UTF-8 written as \xE9.
void append_escaping_invalid(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      out.push_back(text[i]);
    } else if (auto decoded = base::unicode::decode_utf8(text, i)) {
      out.append(text.substr(i, decoded->length));
      // Skips the rest of the sequence; the loop header adds the final step.
      i += decoded->length - 1;
    } else {
      // Two upper-case digits without braces, as in caf\xE9, so the form differs from the one in
      // the debug text.
      out += fmt::format("\\x{:02X}", static_cast<unsigned char>(text[i]));
    }
  }
}

// `head` joined to the path below it: "a" + "b" is "a.b", "a" + "[1]" is "a[1]".
std::string join_path(std::string head, const std::string& rest) {
  // An empty rest means that the bad text sits directly at `head`, so nothing is added after it.
  if (!rest.empty() && rest.front() != '[') head.push_back('.');
  return head + rest;
}

// The path is built on the way back out, so documents whose texts are all
// valid, nearly all of them, cost no allocation.
std::optional<InvalidText> find_invalid_in(const BsonValue& value);

// Looks at each key before its value and goes in entry order, so the text reported is the first
// one that a reader of the document would meet.
std::optional<InvalidText> find_invalid_in(const BsonDocument& document) {
  for (const auto& entry : document) {
    if (!detail::valid_utf8(entry.key)) {
      std::string key;
      append_escaping_invalid(key, entry.key);
      // A bad key has no value of its own, so the result points to the value stored under it.
      return InvalidText{std::move(key), &entry.value};
    }
    if (auto found = find_invalid_in(entry.value)) {
      // The key has passed the check above and can go into the path unescaped. "brumo" in front of
      // "args[1]" gives "brumo.args[1]".
      found->path = join_path(entry.key, found->path);
      return found;
    }
  }
  return std::nullopt;
}

std::optional<InvalidText> find_invalid_in(const BsonValue& value) {
  switch (value.type()) {
    case BsonType::String:
      if (detail::valid_utf8(*value.as_string())) return std::nullopt;
      // The path starts out empty, and each enclosing level puts its key or index in front while
      // returning.
      return InvalidText{{}, &value};
    case BsonType::Document: return find_invalid_in(*value.as_document());
    case BsonType::Array: {
      const BsonArray& items = *value.as_array();
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (auto found = find_invalid_in(items[i])) {
          // For the second element of an array this gives "[1]", which the caller joins to its key
          // without a dot, as in "args[1]".
          found->path = join_path(fmt::format("[{}]", i), found->path);
          return found;
        }
      }
      return std::nullopt;
    }
    // The other kinds hold no text to check.
    default: return std::nullopt;
  }
}

}  // namespace

// The result points to a value inside `document`, so it must not be used after the document is
// changed or destroyed.
std::optional<InvalidText> find_invalid_utf8(const BsonDocument& document) { return find_invalid_in(document); }

std::string BsonValue::debug_string() const {
  std::string out;
  append_debug(out);
  return out;
}

}  // namespace litedb::bson
