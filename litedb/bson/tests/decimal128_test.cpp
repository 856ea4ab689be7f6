/*
 * Pins the behaviour of Decimal128: construction limits, text and byte forms, ordering, arithmetic
 * and conversions from and to double and 64-bit integers. D() turns short literals into values,
 * and the arithmetic tests feed tables of such literals through check_rows(), which compares
 * result texts exactly. Because the text shows trailing zeros and the sign of zero, those tables
 * fix the scale and sign of a result as well as its numeric value.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "litedb/bson/decimal128.hpp"

namespace litedb::bson {
namespace {

// "-1.50" -> mantissa 150, scale 2, negative; "MAX" stands for 2^96 - 1 and
// "MAX-1" for 2^96 - 2, optionally followed by "e-<scale>".
Decimal128 D(std::string text) {
  // The sign is held apart from the digits, so "-0" becomes a negative zero rather than plain 0.
  bool negative = false;
  if (!text.empty() && text[0] == '-') {
    negative = true;
    text.erase(0, 1);
  }
  if (text.rfind("MAX", 0) == 0) {
    std::uint64_t lo = std::numeric_limits<std::uint64_t>::max();
    std::size_t at = 3;
    // For "MAXe-28" the two characters at 3 are "e-", so this branch is skipped and the scale is
    // read from position 3 + 2, giving 28.
    if (text.compare(3, 2, "-1") == 0) {
      lo -= 1;
      at = 5;
    }
    std::uint32_t scale = 0;
    if (text.size() > at) scale = static_cast<std::uint32_t>(std::stoul(text.substr(at + 2)));
    // make() must succeed here, since the result is dereferenced unchecked. Literals therefore
    // need a scale of at most 28.
    return *Decimal128::make(lo, 0xFFFFFFFF, scale, negative);
  }
  const auto dot = text.find('.');
  std::uint32_t scale = 0;
  if (dot != std::string::npos) {
    // Digits after the point: "1.50" has length 4 and its point at 1, so the scale is 2 and the
    // remaining text is "150".
    scale = static_cast<std::uint32_t>(text.size() - dot - 1);
    text.erase(dot, 1);
  }
  // Base 2^32 limbs, so 29-digit mantissas parse too.
  std::uint64_t limbs[3] = {0, 0, 0};
  // Multiplies the number so far by ten and adds the digit, lowest limb first. A carry out of the
  // third limb is lost, so the digits must stay below 2^96. Characters other than digits are not
  // detected.
  for (const char c : text) {
    std::uint64_t carry = static_cast<std::uint64_t>(c - '0');
    for (std::uint64_t& limb : limbs) {
      const std::uint64_t v = limb * 10 + carry;
      limb = v & 0xFFFFFFFFu;
      carry = v >> 32;
    }
  }
  return *Decimal128::make(limbs[0] | (limbs[1] << 32), limbs[2], scale, negative);
}

TEST(Decimal128, Make) {
  // The high part is passed as a wider integer, so a value just past 32 bits can reach the check
  // instead of being cut off by the call.
  EXPECT_EQ(Decimal128::make(0, 0x1'0000'0000ULL, 0, false).error().message, "Mantissa is too big");
  EXPECT_EQ(Decimal128::make(1, 0, 29, false).error().message, "Exponent is too big");
  EXPECT_TRUE(Decimal128::make(1, 0xFFFFFFFF, 28, true).has_value());
}

TEST(Decimal128, Text) {
  struct Row {
    Decimal128 d;
    std::string text;
  };
  const std::vector<Row> rows = {
      {D("1.50"), "1.50"},
      {D("0.005"), "0.005"},
      {D("-0"), "-0"},
      {D("0.000"), "0.000"},
      {D("-1.5"), "-1.5"},
      {D("123"), "123"},
      {D("MAX"), "79228162514264337593543950335"},
      {D("MAXe-28"), "7.9228162514264337593543950335"},
  };
  for (const Row& r : rows) EXPECT_EQ(r.d.to_string(), r.text);
  // The bytes print lowest first: 0x96 is the mantissa 150, and the closing 02 80 are the scale 2
  // and the sign bit.
  EXPECT_EQ(D("-1.50").debug_string(), "Decimal128(96000000000000000000000000000280)");
}

TEST(Decimal128, Bytes) {
  const Decimal128 d = D("-1.50");
  const auto bytes = d.to_bytes();
  const auto back = Decimal128::from_bytes(bytes);
  ASSERT_TRUE(back.has_value());
  // Stricter than numeric equality, under which -1.5 and -1.50 are the same.
  EXPECT_TRUE(back->same_representation(d));

  auto bad_scale = bytes;
  // Byte 14 holds the scale, so 29 is just past the limit and 28, tried below, is the largest
  // accepted.
  bad_scale[14] = 29;
  EXPECT_FALSE(Decimal128::from_bytes(bad_scale).has_value());
  auto bad_bit = bytes;
  // Byte 12 carries neither scale nor sign, and a bit set there makes the encoding invalid.
  bad_bit[12] = 1;
  EXPECT_FALSE(Decimal128::from_bytes(bad_bit).has_value());
  auto max_scale = bytes;
  max_scale[14] = 28;
  EXPECT_TRUE(Decimal128::from_bytes(max_scale).has_value());
}

TEST(Decimal128, OrderIsNumeric) {
  // Ascending groups; each group holds equal values.
  const std::vector<std::vector<Decimal128>> groups = {
      {D("-MAX")},
      {D("-1.5"), D("-1.50")},
      {D("-0.005")},
      {D("0"), D("-0"), D("0.000"), D("-0.0")},
      {D("0.0000000000000000000000000001")},
      {D("0.005")},
      {D("1"), D("1.0"), D("1.0000000000000000000000000000")},
      {D("MAXe-28")},
      {D("10")},
      {D("MAX-1")},
      {D("MAX")},
  };
  for (std::size_t i = 0; i < groups.size(); ++i) {
    for (std::size_t j = 0; j < groups.size(); ++j) {
      for (const Decimal128& a : groups[i]) {
        for (const Decimal128& b : groups[j]) {
          SCOPED_TRACE(a.to_string() + " vs " + b.to_string());
          // The group indexes supply the expected ordering. Since both loops run over all groups,
          // each pair is compared in both directions, and each value also with itself.
          EXPECT_EQ(Decimal128::cmp(a, b), i <=> j);
        }
      }
    }
  }
}

using Op = std::expected<Decimal128, ArithmeticError> (*)(const Decimal128&, const Decimal128&);

struct ArithRow {
  const char* a;
  const char* b;
  const char* expected;  // the text, or the error message after "!"
};

// Runs one operation over a table. An expected text starting with "!" demands a failure whose
// message is the rest of the text; otherwise the printed result must match to the last zero. A row
// with the wrong outcome ends the table, because its value or error could not be read.
void check_rows(Op op, const char* sign, const std::vector<ArithRow>& rows) {
  for (const ArithRow& r : rows) {
    SCOPED_TRACE(std::string(r.a) + sign + r.b);
    const auto result = op(D(r.a), D(r.b));
    if (r.expected[0] == '!') {
      ASSERT_FALSE(result.has_value()) << result->to_string();
      EXPECT_EQ(result.error().message, r.expected + 1);
    } else {
      ASSERT_TRUE(result.has_value()) << result.error().message;
      EXPECT_EQ(result->to_string(), r.expected);
    }
  }
}

// "MAXe-1" + "0.2" has the mantissa sum 79228162514264337593543950337, and dropping the final 7
// leaves ...5033 where rounding would give ...5034. The written scale of an operand also matters:
// MAX + 0.5 is truncated to MAX, but with 0.5 written to 28 places the sum is rounded up to 2^96
// and fails. The two overflow messages differ by one letter, so they must be matched exactly.
TEST(Decimal128, Add) {
  check_rows(Decimal128::add, " + ",
             {
                 {"1.5", "1.50", "3.00"},
                 {"0.1", "0.2", "0.3"},
                 {"1", "-1", "0"},
                 {"-1.5", "0.5", "-1.0"},
                 {"-0", "-0", "0"},
                 {"MAX", "1", "!decimal overflows"},
                 {"-MAX", "-1", "!decimal overflows"},
                 // Same scale past 96 bits: the last digit is truncated, not rounded.
                 {"MAXe-1", "0.2", "7922816251426433759354395033"},
                 // Different scales, the sum past 96 bits: truncation again.
                 {"MAX", "0.5", "79228162514264337593543950335"},
                 {"MAX", "-0.5", "79228162514264337593543950334"},
                 // Scale gap too wide for 128 bits: exact sum, rounded half to even.
                 {"MAX", "0.0000000000000000000000000001", "79228162514264337593543950335"},
                 {"MAX-1", "0.5000000000000000000000000000", "79228162514264337593543950334"},
                 {"MAX-1", "0.5000000000000000000000000001", "79228162514264337593543950335"},
                 {"MAX", "0.5000000000000000000000000000", "!decimal overflow"},
                 {"1", "0.0000000000000000000000000001", "1.0000000000000000000000000001"},
             });
}

// A zero difference keeps the operands' scale, hence "0.0" and not "0".
TEST(Decimal128, Sub) {
  check_rows(Decimal128::sub, " - ",
             {
                 {"3", "1.25", "1.75"},
                 {"1.25", "3", "-1.75"},
                 {"0.3", "0.3", "0.0"},
                 {"-MAX", "1", "!decimal overflows"},
             });
}

// Scales add up, so 2.5 * 2.5 has scale 2. Past 28 places digits are dropped: 1.5 and 2.5 units of
// the last place both become 2, and 0.5 becomes 0. A zero product keeps its sign and its remaining
// scale.
TEST(Decimal128, Mul) {
  check_rows(Decimal128::mul, " * ",
             {
                 {"2.5", "2.5", "6.25"},
                 {"0.1", "0.1", "0.01"},
                 {"-1", "0", "-0"},
                 {"0.0000000000000001", "0.0000000000000001", "0.0000000000000000000000000000"},
                 // One digit dropped, half to even.
                 {"0.5", "0.0000000000000000000000000001", "0.0000000000000000000000000000"},
                 {"1.5", "0.0000000000000000000000000001", "0.0000000000000000000000000002"},
                 {"2.5", "0.0000000000000000000000000001", "0.0000000000000000000000000002"},
                 {"0.3333333333333333333333333333", "3", "0.9999999999999999999999999999"},
                 {"MAX", "2", "!decimal overflow"},
                 {"MAX", "0.1", "7922816251426433759354395033.5"},
                 {"MAXe-28", "MAXe-28", "62.771017353866807638357894230"},
             });
}

// Exact quotients come out short, as 10 / 4 = 2.5, yet 1.00 / 1 keeps its two zeros. Repeating
// ones fill 28 places with the last digit rounded. A zero divisor is refused whatever its sign or
// scale.
TEST(Decimal128, Div) {
  check_rows(Decimal128::div, " / ",
             {
                 {"1", "3", "0.3333333333333333333333333333"},
                 {"2", "3", "0.6666666666666666666666666667"},
                 {"-2", "3", "-0.6666666666666666666666666667"},
                 {"10", "4", "2.5"},
                 {"1", "8", "0.125"},
                 {"1", "0.5", "2"},
                 {"1.00", "1", "1.00"},
                 {"10", "0.01", "1000"},
                 {"0", "-5", "-0"},
                 {"1", "0", "!divide by zero"},
                 {"1", "-0.00", "!divide by zero"},
                 {"MAX", "0.1", "!decimal overflow"},
                 {"MAX-1", "0.7", "!scale overflow"},
             });
}

TEST(Decimal128, OperandsStayUnchangedOnFailure) {
  const Decimal128 a = D("MAX");
  const Decimal128 b = D("1");
  ASSERT_FALSE(Decimal128::add(a, b).has_value());
  EXPECT_TRUE(a.same_representation(D("MAX")));
  EXPECT_TRUE(b.same_representation(D("1")));
}

TEST(Decimal128, FromF64) {
  struct Row {
    double x;
    std::optional<std::string> text;
  };
  const std::vector<Row> rows = {
      {0.1, "0.1"},
      {1.0 / 3.0, "0.333333333333333"},
      {1.0000000000000002, "1"},
      {123.456, "123.456"},
      {-2.5, "-2.5"},
      {0.30000000000000004, "0.3"},
      {65257493.268461056, "65257493.268461"},
      {1e20, "100000000000000000000"},
      {123456789012345678.0, "123456789012346000"},
      {1e-20, "0.00000000000000000001"},
      {1.5e-28, "0.0000000000000000000000000002"},
      {562949953421312.5, "562949953421312"},
      {1e-30, "0"},
      {0.0, "0"},
      {-0.0, "0"},
      {79228162514264328797450928128.0, "79228162514264300000000000000"},  // the largest double below 2^96
      {79228162514264337593543950336.0, std::nullopt},                     // 2^96
      {-1e30, std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
      {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.x);
    const auto d = Decimal128::from_f64(r.x);
    ASSERT_EQ(d.has_value(), r.text.has_value());
    if (d) {
      EXPECT_EQ(d->to_string(), *r.text);
    }
  }
}

// The fraction is cut toward zero, so -2.7 gives -2. The range is not symmetric: -2^63 converts,
// while +2^63 yields nothing.
TEST(Decimal128, ToI64) {
  EXPECT_EQ(D("-2.7").to_i64(), -2);
  EXPECT_EQ(D("9223372036854775807.9").to_i64(), 9223372036854775807);
  EXPECT_EQ(D("-9223372036854775808").to_i64(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(D("9223372036854775808").to_i64(), std::nullopt);
  EXPECT_EQ(D("MAXe-28").to_i64(), 7);
  EXPECT_EQ(Decimal128::from_i64(std::numeric_limits<std::int64_t>::min()).to_string(), "-9223372036854775808");
}

}  // namespace
}  // namespace litedb::bson
