#pragma once
// The binary operators: their table (whose order is the precedence) and the
// evaluators of what they compute on values.

#include <array>
#include <cstdint>
#include <string_view>

#include "litedb/expression/expression.hpp"

namespace litedb::expression {

enum class OperatorMode : std::uint8_t { Plain, AnyAll, Unsupported };

struct OperatorEntry {
  std::string_view key;  // upper case, as the parser stores it
  OperatorMode mode;
  BsonExpressionType expression_type;
  bool all;  // ANY/ALL mode: true for the ALL forms
};

// The 34 operators; the first entry binds first.
const std::array<OperatorEntry, 34>& operator_table();
const OperatorEntry* find_operator(std::string_view key);

// Plain operators (not AND and OR, which the parser builds itself).
ScalarFn make_plain_operator(BsonExpressionType type, ScalarFn left, ScalarFn right);
// ANY/ALL forms: the plain operator's test over every item of `left`.
ScalarFn make_any_all_operator(BsonExpressionType type, bool all, SequenceFn left, ScalarFn right);

// What the operators compute, for callers that hold two values.
ValueResult apply_operator(BsonExpressionType type, const BsonValue& left, const BsonValue& right,
                           const EvalContext& context);

}  // namespace litedb::expression
