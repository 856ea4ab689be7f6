/*
 * Pins down the text shortest_positional gives a double: the fewest digits that still read back to
 * it, with no exponent at any size. One table fixes the exact text, the other parses it back.
 */
#include "base/number_text.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(ShortestPositional, Table) {
  struct Row {
    double value;
    std::string text;
  };
  // Past the digits needed, zeros fill up to the decimal point: 2^64 gives the 17 digits
  // 18446744073709552 and then three zeros, not its exact value.
  const Row rows[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1.0, "1"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {1000.0, "1000"},
      {0.1, "0.1"},
      {1e-7, "0.0000001"},
      {123.456, "123.456"},
      {1e21, "1000000000000000000000"},
      {1e23, "100000000000000000000000"},                // exact value is 99999999999999991611392
      {18446744073709551616.0, "18446744073709552000"},  // 2^64
      {-9223372036854775808.0, "-9223372036854776000"},  // -2^63
      {9007199254740993.0, "9007199254740992"},          // rounds to 2^53 on reading
      {5e-324, "0." + std::string(323, '0') + "5"},      // the smallest subnormal
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(shortest_positional(row.value), row.text);
  }
}

TEST(ShortestPositional, ReadsBackToTheSameDouble) {
  const double values[] = {0.3,       2.0 / 3.0, 1.7976931348623157e308, 2.2250738585072014e-308, 65257493.268461056,
                           1e15 + 0.5};
  for (double v : values) {
    SCOPED_TRACE(v);
    const std::string text = shortest_positional(v);
    EXPECT_EQ(text.find('e'), std::string::npos);
    // A failed parse leaves back at 0, which no value here equals, so the comparison also catches
    // unreadable text.
    double back = 0;
    std::from_chars(text.data(), text.data() + text.size(), back);
    EXPECT_EQ(back, v);
  }
}

}  // namespace
}  // namespace base
