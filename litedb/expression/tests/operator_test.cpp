/*
 * Runs operators on operands of many types and checks value, result type and error text together.
 * Rows go through the parser, so they also pin down how operators group; bounds that the syntax
 * cannot express are handed to apply_operator directly. Operands with no literal form are shared
 * by the tests as named parameters.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "litedb/bson/json.hpp"
#include "litedb/expression/detail/operator.hpp"
#include "litedb/expression/tests/helpers.hpp"

namespace litedb::expression {
namespace {

using testing::Evaluator;

// Values that literals cannot write come in as parameters.
BsonDocument special_values() {
  BsonDocument parameters;
  parameters.insert("d", BsonValue(bson::DateTime(10)));
  // Close below the upper limit for dates: adding 8 still works and adding 9 is out of range.
  parameters.insert("late", BsonValue(bson::DateTime(3'155'378'975'999'999'990)));
  parameters.insert("big", BsonValue(std::int64_t{4294967296}));
  // The lowest Int64 has no positive counterpart, so dividing it by -1 or subtracting it from a
  // date must be caught as an error.
  parameters.insert("min64", BsonValue(std::int64_t{INT64_MIN}));
  // The coefficient comes as a low and a high 64-bit half: 5 * 2^64 + 7766279631452241920 = 10^20.
  // That is more than an Int64 holds, so adding it to a date overflows.
  parameters.insert("dec20", BsonValue(*bson::Decimal128::make(7766279631452241920ULL, 5, 0, false)));  // 10^20
  // 275 with two decimal places and the sign set.
  parameters.insert("dec", BsonValue(*bson::Decimal128::make(275, 0, 2, true)));                        // -2.75
  parameters.insert("nan", BsonValue(std::numeric_limits<double>::quiet_NaN()));
  parameters.insert("bin", BsonValue(bson::BsonBinary{1, 255}));
  return parameters;
}

// Grouping shows in the numbers. Addition binds tighter than subtraction, so 10 - 2 + 3 is 10 - 5
// = 5, and division binds tighter than multiplication, so 6 * 1 / 4 is 6 * 0 = 0. Equal operators
// group from the left: 8 - 2 - 1 is 5. Int32 addition wraps around at the top, yet a quotient that
// does not fit is an error. Integer division cuts towards zero, giving -3 for 7 / -2.
TEST(ExpressionOperators, ComputeOnValues) {
  // Remainder works on operands cut to Int32. 7.9 % 2 becomes 7 % 2 = 1, and 0.5 becomes 0, which
  // counts as division by zero. Doubles out of range are clamped: 1e300 becomes 2147483647, whose
  // remainder by 7 is 1, and NaN becomes 0. An Int64 that does not fit is an error instead. Dates
  // take whole ticks in the same cutting manner, so adding 2.9 to 10 gives 12 and adding -2.75
  // gives 8.
  const std::vector<std::pair<std::string, std::string>> cases = {
      // concatenation
      {"'a' + 'b'", "'ab'"},
      {"'a' + null", "'a'"},
      {"null + 'a'", "'a'"},
      {"'n=' + 5", "'n=5'"},
      {"5 + '=n'", "'5=n'"},
      {"'x' + [1, 2]", "'x[1,2]'"},
      {"'b=' + true", "'b=true'"},
      {"'l=' + @big", "'l={\"$numberLong\":\"4294967296\"}'"},
      // arithmetic
      {"1 + 2", "3"},
      {"2147483647 + 1", "-2147483648"},
      {"1 + 0.5", "1.5d"},
      {"@big + 1", "4294967297L"},
      {"'a' - 1", "null"},
      {"true + 1", "null"},
      {"10 - 2 + 3", "5"},
      {"8 - 2 - 1", "5"},
      {"6 * 1 / 4", "0"},
      {"6 / 2 * 3", "9"},
      {"7 / 2", "3"},
      {"7 / -2", "-3"},
      {"7 / 0", "error: executing: divide by zero"},
      {"-2147483648 / -1", "error: executing: integer overflow"},
      {"@min64 / -1", "error: executing: integer overflow"},
      {"7.0 / 0", "infd"},
      {"'a' * 2", "null"},
      // dates
      {"@d + 5", "date(15)"},
      {"5 + @d", "date(15)"},
      {"@d - 5", "date(5)"},
      {"5 - @d", "date(5)"},
      {"@d + 2.9", "date(12)"},
      {"@d + @dec", "date(8)"},
      {"@d + @nan", "date(10)"},
      {"@d + @dec20", "error: executing: overflows"},
      {"@d - 11", "error: executing: DateTime value is out of range"},
      {"@late + 8", "date(3155378975999999998)"},
      {"@late + 9", "error: executing: DateTime value is out of range"},
      {"@d + @min64", "error: executing: DateTime value is out of range"},
      {"@d - @min64", "error: executing: DateTime value is out of range"},
      {"@d + @d", "null"},
      {"@d - '1'", "null"},
      // remainder
      {"7 % -3", "1"},
      {"-7 % 3", "-1"},
      {"7.9 % 2", "1"},
      {"1e300 % 7", "1"},
      {"@nan % 7", "0"},
      {"@dec % 2", "0"},
      {"@big % 3", "error: executing: overflows"},
      {"7 % @big", "error: executing: overflows"},
      {"'7' % 2", "null"},
      {"7 % '2'", "null"},
      {"7 % 0", "error: executing: divide by zero"},
      {"7 % 0.5", "error: executing: divide by zero"},
      {"-2147483648 % -1", "error: executing: overflows"},
      // comparisons
      {"1 = 1.0", "true"},
      {"1 != 1.0", "false"},
      {"'a' < 'b'", "true"},
      {"'B' < 'a'", "true"},
      {"null < 0", "true"},
      {"2 >= 2", "true"},
      {"2 <= 1", "false"},
      {"3 > 2.5", "true"},
      {"@nan > 5", "true"},
      {"2 IN [1, 2, 3]", "true"},
      {"2 IN 2", "false"},
      {"2 IN []", "false"},
      {"2.0 IN [1, 2]", "true"},
      {"5 BETWEEN 1 AND 10", "true"},
      {"1 BETWEEN 1 AND 10", "true"},
      {"10 BETWEEN 1 AND 10", "true"},
      {"11 BETWEEN 1 AND 10", "false"},
      {"5 BETWEEN 10 AND 1", "false"},
      // ANY and ALL
      {"[1, 2] ANY = 2", "true"},
      {"[1, 2] ALL = 2", "false"},
      {"[] ANY = 1", "false"},
      {"[] ALL = 1", "true"},
      {"[] ANY IN 1", "false"},
      {"[] ALL BETWEEN 1 AND 2", "true"},
      {"[1, 2] ALL IN [1, 2, 3]", "true"},
      {"[4] ANY IN [1, 2, 3]", "false"},
      {"[1] ANY IN 1", "false"},
      {"[1] ALL IN 1", "false"},
      {"[1, 5] ANY BETWEEN 2 AND 9", "true"},
      {"[1, 5] ALL BETWEEN 2 AND 9", "false"},
      {"[1, 2] ALL != 3", "true"},
      {"[3, 4] ALL >= 3", "true"},
      {"[3, 4] ANY < 3", "false"},
      {"MAP([1, 0] => 10 / @) ANY = 10", "true"},
      {"MAP([1, 0] => 10 / @) ALL = 10", "error: executing: divide by zero"},
      {"MAP([1] => @) ANY = 1 / 0", "error: executing: divide by zero"},
      {"(1 / 0) = 1", "error: executing: divide by zero"},
      {"1 = (1 / 0)", "error: executing: divide by zero"},
      {"ITEMS(@bin)", "1 | 255"},
  };
  const BsonDocument parameters = special_values();
  // With no items on the left, ANY is false and ALL is true, whatever the operator. ANY stops at
  // the first match: over 10 and then an error, ANY = 10 is true without reaching the error, while
  // ALL = 10 has to look further and returns it.
  for (const auto& [text, result] : cases) {
    SCOPED_TRACE(text);
    Evaluator evaluator;
    const BsonValue document(BsonDocument{});
    EXPECT_EQ(evaluator.run(text, document, &parameters), result);
  }
}

// The expected text is built with to_json, so the test demands that joining uses that form without
// fixing the form itself. The quotes are the ones compact puts around a string.
TEST(ExpressionOperators, DateTextJoinsStrings) {
  Evaluator evaluator;
  const BsonDocument parameters = special_values();
  const BsonValue document(BsonDocument{});
  const std::string expected = "'" + bson::to_json(*parameters.get("d")) + "1'";
  EXPECT_EQ(evaluator.run("@d + '1'", document, &parameters), expected);
}

// The syntax demands two bounds, so these operands can only be given by calling the operator
// directly.
TEST(ExpressionOperators, BetweenOverBoundsThatAreNoPair) {
  Evaluator evaluator;
  const BsonValue document(BsonDocument{});
  const EvalContext context = evaluator.context_for(document);
  const BsonValue five(std::int32_t{5});
  // A bare number and arrays of zero, one and three elements. As 5 lies between 5 and 5, the wrong
  // shape alone can make the answer false.
  const std::vector<BsonValue> rights = {five, BsonValue(bson::BsonArray{}), BsonValue(bson::BsonArray{five}),
                                         BsonValue(bson::BsonArray{five, five, five})};
  for (const auto& right : rights) {
    SCOPED_TRACE(testing::compact(right));
    auto result = apply_operator(BsonExpressionType::Between, five, right, context);
    // A malformed pair is answered with false and not with an error.
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(testing::compact(**result), "false");
  }
}

}  // namespace
}  // namespace litedb::expression
