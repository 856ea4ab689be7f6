#pragma once
// Constructors of the evaluators that the parsers compile expressions into.
// Each returns a new shared, immutable evaluator that holds its inner ones.

#include <optional>
#include <string>
#include <vector>

#include "litedb/expression/expression.hpp"

namespace litedb::expression {

// Literals, parameters, the source "*", array and document literals.
ScalarFn make_parameter(std::string name);
SequenceFn make_source();
ScalarFn make_array_literal(std::vector<ScalarFn> elements);
ScalarFn make_document_literal(std::vector<std::string> keys, std::vector<ScalarFn> values);

// Path steps.
ScalarFn make_member(ScalarFn inner, std::string name);
ScalarFn make_index(ScalarFn inner, std::int64_t index);
ScalarFn make_index_from_end(ScalarFn inner, std::int64_t distance);
ScalarFn make_index_by_parameter(ScalarFn inner, ScalarFn parameter);
SequenceFn make_all_items(ScalarFn inner);
SequenceFn make_filter_step(ScalarFn inner, ExpressionFn predicate);

// Logical forms.
ScalarFn make_and(ScalarFn left, ScalarFn right);
ScalarFn make_or(ScalarFn left, ScalarFn right);
ScalarFn make_iif(ScalarFn condition, ScalarFn then_branch, ScalarFn else_branch);

// MAP, FILTER and SORT over a source sequence; nullopt when the extra arguments
// do not fit the form.
std::optional<SequenceFn> build_map(SequenceFn source, ExpressionFn body, std::vector<ExpressionFn> extra);
std::optional<SequenceFn> build_filter(SequenceFn source, ExpressionFn body, std::vector<ExpressionFn> extra);
std::optional<SequenceFn> build_sort(SequenceFn source, ExpressionFn key, std::vector<ExpressionFn> extra);

}  // namespace litedb::expression
