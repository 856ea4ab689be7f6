/*
 * Compiles binary operators into evaluators and computes their results on values. Parsers look an
 * operator up in the table and build a plain or an ANY/ALL evaluator. A plain one evaluates both
 * operands and hands them to apply_operator, which sends tests to a Boolean check and the rest to
 * arithmetic, text or date helpers. An ANY/ALL one runs the same Boolean check on the items of a
 * sequence. Evaluators hold only their operands and settings; new values and step counting go
 * through the EvalContext.
 */
#include "litedb/expression/detail/operator.hpp"

#include <limits>

namespace litedb::expression {

namespace {

using T = BsonExpressionType;
using M = OperatorMode;

// Row order is significant, so a new operator goes where its precedence belongs, not at the end.
// The plain, ANY and ALL rows of one operator share an expression type and differ only in mode and
// the all flag. The size 34 is repeated in operator_table's return type and must change with it.
constexpr std::array<OperatorEntry, 34> kTable = {{
    {"%", M::Plain, T::Modulo, false},
    {"/", M::Plain, T::Divide, false},
    {"*", M::Plain, T::Multiply, false},
    {"+", M::Plain, T::Add, false},
    {"-", M::Plain, T::Subtract, false},
    {"LIKE", M::Unsupported, T::Like, false},
    {"BETWEEN", M::Plain, T::Between, false},
    {"IN", M::Plain, T::In, false},
    {">", M::Plain, T::GreaterThan, false},
    {">=", M::Plain, T::GreaterThanOrEqual, false},
    {"<", M::Plain, T::LessThan, false},
    {"<=", M::Plain, T::LessThanOrEqual, false},
    {"!=", M::Plain, T::NotEqual, false},
    {"=", M::Plain, T::Equal, false},
    {"ANY LIKE", M::Unsupported, T::Like, false},
    {"ANY BETWEEN", M::AnyAll, T::Between, false},
    {"ANY IN", M::AnyAll, T::In, false},
    {"ANY>", M::AnyAll, T::GreaterThan, false},
    {"ANY>=", M::AnyAll, T::GreaterThanOrEqual, false},
    {"ANY<", M::AnyAll, T::LessThan, false},
    {"ANY<=", M::AnyAll, T::LessThanOrEqual, false},
    {"ANY!=", M::AnyAll, T::NotEqual, false},
    {"ANY=", M::AnyAll, T::Equal, false},
    {"ALL LIKE", M::Unsupported, T::Like, true},
    {"ALL BETWEEN", M::AnyAll, T::Between, true},
    {"ALL IN", M::AnyAll, T::In, true},
    {"ALL>", M::AnyAll, T::GreaterThan, true},
    {"ALL>=", M::AnyAll, T::GreaterThanOrEqual, true},
    {"ALL<", M::AnyAll, T::LessThan, true},
    {"ALL<=", M::AnyAll, T::LessThanOrEqual, true},
    {"ALL!=", M::AnyAll, T::NotEqual, true},
    {"ALL=", M::AnyAll, T::Equal, true},
    {"AND", M::Plain, T::And, false},
    {"OR", M::Plain, T::Or, false},
}};

// The first tick past what date arithmetic may produce.
constexpr std::int64_t kMaxResultTicks = 3'155'378'975'999'999'998;

// The tests that give a Boolean: the comparisons, IN and BETWEEN.
bool test(T type, const BsonValue& left, const BsonValue& right) {
  // Comparing through cmp rather than eq lets Int32 1 equal Double 1.0, and orders unlike kinds by
  // rank: Int32 5 < String "a" holds because 2 is below 6.
  switch (type) {
    case T::Equal: return BsonValue::cmp(left, right) == 0;
    case T::NotEqual: return BsonValue::cmp(left, right) != 0;
    case T::GreaterThan: return BsonValue::cmp(left, right) > 0;
    case T::GreaterThanOrEqual: return BsonValue::cmp(left, right) >= 0;
    case T::LessThan: return BsonValue::cmp(left, right) < 0;
    case T::LessThanOrEqual: return BsonValue::cmp(left, right) <= 0;
    case T::In: {
      const auto* array = right.as_array();
      if (array == nullptr) return false;
      for (const auto& element : *array) {
        if (BsonValue::cmp(element, left) == 0) return true;
      }
      return false;
    }
    // Both bounds are included. They are not swapped when reversed: 5 BETWEEN [10, 1] fails at the
    // first check, since 5 is below 10.
    case T::Between: {
      // Bounds that are not a pair contain nothing, as IN over a non-array.
      const auto* bounds = right.as_array();
      if (bounds == nullptr || bounds->size() != 2) return false;
      if (BsonValue::cmp(left, (*bounds)[0]) < 0) return false;
      return BsonValue::cmp(left, (*bounds)[1]) <= 0;
    }
    default: return false;
  }
}

// Must list the same types as the cases of test. One missing here would make apply_operator return
// Null instead of a Boolean; one listed only here would give false for every input.
bool is_test(T type) {
  switch (type) {
    case T::Equal:
    case T::NotEqual:
    case T::GreaterThan:
    case T::GreaterThanOrEqual:
    case T::LessThan:
    case T::LessThanOrEqual:
    case T::In:
    case T::Between: return true;
    default: return false;
  }
}

// Turns a BsonValue arithmetic result into an evaluator result. Null, which non-numeric operands
// produce, maps to the shared null value, so only real results are allocated in the context.
ValueResult from_arithmetic(std::expected<BsonValue, bson::ArithmeticError> result, const EvalContext& context) {
  if (!result) return std::unexpected(eval_error(result.error().message));
  if (result->is_null()) return &null_value();
  return context.alloc(std::move(*result));
}

// ticks + sign * n, refused outside the range of dates these operators make.
ValueResult shift_date(const bson::DateTime& date, const BsonValue& number, bool subtract, const EvalContext& context) {
  // A Double shifts by whole ticks: 1.9 counts as 1 and NaN as 0. As callers pass only numbers,
  // nullopt here means a Decimal whose integer part does not fit.
  const auto n = number.to_i64();
  if (!n) return std::unexpected(eval_error("overflows"));
  std::int64_t ticks = 0;
  // The checked builtins are needed because a huge Double such as 1e300 saturates to the largest
  // Int64, and adding that to a date's ticks can exceed 64 bits, which is undefined for signed
  // integers.
  const bool overflow =
      subtract ? __builtin_sub_overflow(date.ticks(), *n, &ticks) : __builtin_add_overflow(date.ticks(), *n, &ticks);
  // The upper bound is inclusive: a result equal to kMaxResultTicks is accepted.
  if (overflow || ticks < 0 || ticks > kMaxResultTicks) {
    return std::unexpected(eval_error("DateTime value is out of range"));
  }
  return context.alloc(BsonValue(bson::DateTime(ticks)));
}

// Null joins as empty text, so "a" + Null is "a". A String is returned as it is, because its JSON
// form would carry quotes.
std::string concat_text(const BsonValue& value) {
  if (value.is_null()) return {};
  if (const auto* text = value.as_string()) return *text;
  return to_json_text(value);
}

// Text is tested first, so a date plus a String concatenates instead of shifting the date. Pairs
// that are neither text nor date with number fall through to BsonValue::add, which gives Null for
// non-numeric operands.
ValueResult add(const BsonValue& left, const BsonValue& right, const EvalContext& context) {
  const auto* left_text = left.as_string();
  const auto* right_text = right.as_string();
  if (left_text != nullptr || right_text != nullptr) {
    std::string text = concat_text(left) + concat_text(right);
    // The step count grows with the length of the result: 640 bytes count as 1 + 640 / 64 = 11
    // steps.
    if (auto step = context.step(1 + text.size() / 64); !step) return std::unexpected(std::move(step.error()));
    return context.alloc(BsonValue(std::move(text)));
  }
  if (const auto* date = left.as_date_time(); date != nullptr && right.is_number()) {
    return shift_date(*date, right, false, context);
  }
  if (const auto* date = right.as_date_time(); date != nullptr && left.is_number()) {
    return shift_date(*date, left, false, context);
  }
  return from_arithmetic(BsonValue::add(left, right), context);
}

ValueResult subtract(const BsonValue& left, const BsonValue& right, const EvalContext& context) {
  // The number is taken from the date in either order.
  if (const auto* date = left.as_date_time(); date != nullptr && right.is_number()) {
    return shift_date(*date, right, true, context);
  }
  if (const auto* date = right.as_date_time(); date != nullptr && left.is_number()) {
    return shift_date(*date, left, true, context);
  }
  return from_arithmetic(BsonValue::sub(left, right), context);
}

// Doubles saturate while wider integers fail: Double 3e9 gives 2147483647, but Int64 3000000000 is
// an "overflows" error. Fractions are dropped, so -2.7 becomes -2.
std::expected<std::int32_t, DbError> as_int32(const BsonValue& value) {
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  if (const auto* v = value.as_int32()) return *v;
  if (const auto* v = value.as_double()) {
    // NaN must be caught first: it compares false with both limits and would reach the cast, which
    // is undefined for it.
    if (*v != *v) return 0;
    if (*v <= static_cast<double>(kMin)) return kMin;
    if (*v >= static_cast<double>(kMax)) return kMax;
    return static_cast<std::int32_t>(*v);
  }
  // Int64 and Decimal: the integer part, when it fits.
  const auto wide = value.to_i64();
  if (!wide || *wide < kMin || *wide > kMax) return std::unexpected(eval_error("overflows"));
  return static_cast<std::int32_t>(*wide);
}

// Works on Int32 whatever the numeric kinds: 5.9 % 2 is 5 % 2 = 1, and 7 % 0.5 fails as a division
// by zero because 0.5 truncates to 0. The left operand is settled first, so a non-numeric left
// gives Null even when the right is 0.
ValueResult modulo(const BsonValue& left, const BsonValue& right, const EvalContext& context) {
  if (!left.is_number()) return &null_value();
  auto dividend = as_int32(left);
  if (!dividend) return std::unexpected(std::move(dividend.error()));
  if (!right.is_number()) return &null_value();
  auto divisor = as_int32(right);
  if (!divisor) return std::unexpected(std::move(divisor.error()));
  if (*divisor == 0) return std::unexpected(eval_error("divide by zero"));
  // The quotient of this pair does not fit Int32, which makes even the remainder undefined in C++.
  if (*divisor == -1 && *dividend == std::numeric_limits<std::int32_t>::min()) {
    return std::unexpected(eval_error("overflows"));
  }
  return context.alloc(BsonValue(static_cast<std::int32_t>(*dividend % *divisor)));
}

class PlainOperator final : public ScalarEvaluator {
 public:
  PlainOperator(T type, ScalarFn left, ScalarFn right)
      : type_(type), left_(std::move(left)), right_(std::move(right)) {}
  ValueResult eval(const EvalContext& context) const override {
    // Both sides are evaluated with no short cut, and an error on the left is returned before the
    // right is run.
    auto left = left_->eval(context);
    if (!left) return left;
    auto right = right_->eval(context);
    if (!right) return right;
    return apply_operator(type_, **left, **right, context);
  }

 private:
  T type_;
  ScalarFn left_;
  ScalarFn right_;
};

class AnyAllOperator final : public ScalarEvaluator {
 public:
  AnyAllOperator(T type, bool all, SequenceFn left, ScalarFn right)
      : type_(type), all_(all), left_(std::move(left)), right_(std::move(right)) {}
  ValueResult eval(const EvalContext& context) const override {
    auto items = left_->eval(context);
    if (!items) return std::unexpected(std::move(items.error()));
    // Evaluated once, before the loop, so an error here surfaces even when the sequence is empty.
    auto right = right_->eval(context);
    if (!right) return right;
    for (auto& item : *items) {
      // An item's error counts only if the loop reaches it; an earlier item that decides the
      // result hides it.
      if (!item) return std::unexpected(std::move(item.error()));
      if (auto step = context.step(); !step) return std::unexpected(std::move(step.error()));
      const bool passed = test(type_, *item, **right);
      if (!all_ && passed) return &bool_value(true);
      if (all_ && !passed) return &bool_value(false);
    }
    // No item decided the result. For an empty sequence this makes ANY false and ALL true.
    return &bool_value(all_);
  }

 private:
  T type_;
  bool all_;
  SequenceFn left_;
  ScalarFn right_;
};

}  // namespace

const std::array<OperatorEntry, 34>& operator_table() { return kTable; }

// Matches the key exactly, including case and spacing: "ANY>" is found, "ANY >" is not.
// Unsupported operators are returned too, so callers have to check the mode. The pointer refers to
// the static table and stays valid.
const OperatorEntry* find_operator(std::string_view key) {
  for (const auto& entry : kTable) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

ValueResult apply_operator(T type, const BsonValue& left, const BsonValue& right, const EvalContext& context) {
  if (is_test(type)) return &bool_value(test(type, left, right));
  switch (type) {
    case T::Add: return add(left, right, context);
    case T::Subtract: return subtract(left, right, context);
    case T::Multiply: return from_arithmetic(BsonValue::mul(left, right), context);
    case T::Divide: return from_arithmetic(BsonValue::div(left, right), context);
    case T::Modulo: return modulo(left, right, context);
    // AND, OR and LIKE end here as Null.
    default: return &null_value();
  }
}

// Both operands must be non-null, since eval dereferences them unchecked.
ScalarFn make_plain_operator(T type, ScalarFn left, ScalarFn right) {
  return std::make_shared<PlainOperator>(type, std::move(left), std::move(right));
}

ScalarFn make_any_all_operator(T type, bool all, SequenceFn left, ScalarFn right) {
  return std::make_shared<AnyAllOperator>(type, all, std::move(left), std::move(right));
}

}  // namespace litedb::expression
