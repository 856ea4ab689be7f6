// Method calls (ITEMS, ARRAY, IIF), the forms with a body (MAP, FILTER, SORT)
// and the logical operators AND and OR.

#include <algorithm>

#include "litedb/expression/detail/evaluators.hpp"
#include "litedb/expression/detail/parser.hpp"

namespace litedb::expression {

namespace {

// ---------------------------------------------------------------------------
// Logical forms

ValueResult require_bool(const ScalarFn& fn, const EvalContext& context, const char* error, bool& out) {
  // Evaluates fn and stores its Boolean in out. An evaluation error passes through unchanged, and
  // a value of another type becomes an error with the given text. out is written only on success,
  // so callers check the returned result before they read it.
  auto value = fn->eval(context);
  if (!value) return value;
  const bool* b = (*value)->as_boolean();
  if (b == nullptr) return std::unexpected(eval_error(error));
  out = *b;
  return value;
}

// The left side is evaluated first and a false there settles the result, so the right side is not
// run and an error or wrong type in it goes unnoticed: "false AND 5" yields false, while "true AND
// 5" fails because the right side is not Boolean.
class AndEvaluator final : public ScalarEvaluator {
 public:
  AndEvaluator(ScalarFn left, ScalarFn right) : left_(std::move(left)), right_(std::move(right)) {}
  ValueResult eval(const EvalContext& context) const override {
    bool value = false;
    if (auto left = require_bool(left_, context, "left of AND is not bool", value); !left) return left;
    if (!value) return &bool_value(false);
    if (auto right = require_bool(right_, context, "right of AND is not bool", value); !right) return right;
    // The second require_bool call overwrote value with the right side. Since the left side was
    // true, that alone is the result.
    return &bool_value(value);
  }

 private:
  ScalarFn left_;
  ScalarFn right_;
};

// Mirrors AndEvaluator with true as the deciding value: "true OR 5" yields true without looking at
// 5, while "false OR 5" is an error.
class OrEvaluator final : public ScalarEvaluator {
 public:
  OrEvaluator(ScalarFn left, ScalarFn right) : left_(std::move(left)), right_(std::move(right)) {}
  ValueResult eval(const EvalContext& context) const override {
    bool value = false;
    if (auto left = require_bool(left_, context, "left of OR is not bool", value); !left) return left;
    if (value) return &bool_value(true);
    if (auto right = require_bool(right_, context, "right of OR is not bool", value); !right) return right;
    return &bool_value(value);
  }

 private:
  ScalarFn left_;
  ScalarFn right_;
};

class IifEvaluator final : public ScalarEvaluator {
 public:
  IifEvaluator(ScalarFn condition, ScalarFn then_branch, ScalarFn else_branch)
      : condition_(std::move(condition)), then_(std::move(then_branch)), else_(std::move(else_branch)) {}
  ValueResult eval(const EvalContext& context) const override {
    bool value = false;
    if (auto condition = require_bool(condition_, context, "first argument of IFF is not bool", value); !condition) {
      return condition;
    }
    // Just the chosen branch is evaluated, so an error in the other one does not surface and a
    // condition can guard a branch that would fail.
    return value ? then_->eval(context) : else_->eval(context);
  }

 private:
  ScalarFn condition_;
  ScalarFn then_;
  ScalarFn else_;
};

// ---------------------------------------------------------------------------
// MAP, FILTER and SORT

// Evaluates the body on each element in turn and concatenates what it yields.
class MapSource final : public SequenceSource {
 public:
  MapSource(ValueSequence elements, ExpressionFn body, EvalContext context)
      : elements_(std::move(elements)), body_(std::move(body)), context_(context) {}

  // Produces one value per call. A scalar body gives one value per element and returns directly; a
  // sequence body is parked in inner_ and drained over later calls before the next element is
  // read.
  std::optional<ValueResult> next() override {
    for (;;) {
      if (inner_) {
        // An exhausted or empty inner sequence falls through to the next element instead of ending
        // the whole run. Bodies that yield (1, 2), () and (3) therefore come out as 1, 2, 3.
        if (auto item = inner_->next()) return item;
        inner_.reset();
      }
      auto element = elements_.next();
      if (!element) return std::nullopt;
      if (!*element) return element;
      // Taken once per source element, before the body runs, so a failing step also stops a run
      // whose bodies yield nothing.
      if (auto step = context_.step(); !step) return std::unexpected(std::move(step.error()));
      const EvalContext inner_context = context_.for_element(**element);
      if (body_.is_scalar()) return body_.scalar()->eval(inner_context);
      auto items = body_.sequence()->eval(inner_context);
      if (!items) return std::unexpected(std::move(items.error()));
      // The stored sequence outlives inner_context, which ends with this pass of the loop. A
      // sequence evaluator must therefore keep its own copy of the context, as MapSource does with
      // context_.
      inner_ = std::move(*items);
    }
  }

  // Copies the position as well as the definition: without inner_, a clone taken halfway through
  // an element's sequence would lose the rest of that element's values.
  std::unique_ptr<SequenceSource> clone() const override {
    auto copy = std::make_unique<MapSource>(elements_.clone(), body_, context_);
    if (inner_) copy->inner_ = inner_->clone();
    return copy;
  }

 private:
  ValueSequence elements_;
  ExpressionFn body_;
  EvalContext context_;
  std::optional<ValueSequence> inner_;
};

// Keeps the elements whose predicate yields Boolean true; errors pass through.
class FilterSource final : public SequenceSource {
 public:
  FilterSource(ValueSequence elements, ExpressionFn predicate, EvalContext context)
      : elements_(std::move(elements)), predicate_(std::move(predicate)), context_(context) {}

  // Loops until an element passes, so one call may consume many elements. What it returns is the
  // element itself, not the predicate's verdict.
  std::optional<ValueResult> next() override {
    while (auto element = elements_.next()) {
      if (!*element) return element;
      if (auto step = context_.step(); !step) return std::unexpected(std::move(step.error()));
      auto verdict = require_scalar(predicate_, context_.for_element(**element));
      if (!verdict) return std::unexpected(std::move(verdict.error()));
      const bool* b = (*verdict)->as_boolean();
      // A verdict that is not Boolean counts as a rejection here, unlike in AND, OR and IIF, where
      // it is an error.
      if (b != nullptr && *b) return element;
    }
    return std::nullopt;
  }

  std::unique_ptr<SequenceSource> clone() const override {
    return std::make_unique<FilterSource>(elements_.clone(), predicate_, context_);
  }

 private:
  ValueSequence elements_;
  ExpressionFn predicate_;
  EvalContext context_;
};

using Pair = std::pair<const BsonValue*, const BsonValue*>;

// A stable bottom-up merge sort. Numbers of different kinds compare through a
// rounded decimal, so the key order need not be transitive; unlike std::sort,
// merging stays within bounds whatever the comparator answers.
template <class Less>
void merge_sort(std::vector<Pair>& items, Less less) {
  const std::size_t n = items.size();
  std::vector<Pair> merged(n);
  // When a pass begins, runs of length width are already sorted, and the pass merges neighbouring
  // runs. For n = 5 the widths are 1, 2 and 4, which leave sorted runs of up to 2, 4 and then all
  // 5 items.
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t low = 0; low < n; low += 2 * width) {
      // Both ends are clamped to n because the last runs may be short or absent. With n = 5, width
      // = 1 and low = 4, middle and high are both 5, so the right run is empty and the single item
      // is copied over.
      const std::size_t middle = std::min(low + width, n);
      const std::size_t high = std::min(low + 2 * width, n);
      // In the merge below, the right item goes first only if it sorts strictly before the left
      // one. A tie takes the left item, which is what makes the sort stable.
      std::size_t i = low;
      std::size_t j = middle;
      std::size_t k = low;
      while (i < middle && j < high) merged[k++] = less(items[j], items[i]) ? items[j++] : items[i++];
      while (i < middle) merged[k++] = items[i++];
      while (j < high) merged[k++] = items[j++];
    }
    // The pass wrote into merged, so swapping makes its output the input of the next pass and
    // reuses the old buffer as scratch space. It also leaves the final result in items.
    items.swap(merged);
  }
}

// Sorting needs the full input, so the first call to next() drains elements_ and later calls just
// walk pairs_. The pairs hold plain pointers to keys and elements and own nothing, so those values
// must stay alive until the sequence has been consumed.
class SortSource final : public SequenceSource {
 public:
  SortSource(ValueSequence elements, ExpressionFn key, bool ascending, EvalContext context)
      : elements_(std::move(elements)), key_(std::move(key)), ascending_(ascending), context_(context) {}

  std::optional<ValueResult> next() override {
    if (!sorted_) {
      // Set before sort() runs, so that a failed sort is not tried again on a partly drained
      // input. The error is reported once, and done_ then makes later calls report the end.
      sorted_ = true;
      if (auto error = sort(); error) {
        done_ = true;
        return std::unexpected(std::move(*error));
      }
    }
    if (done_ || position_ >= pairs_.size()) return std::nullopt;
    return pairs_[position_++].second;
  }

  // A clone taken before the first next() sorts its own copy of the elements. One taken later
  // copies the sorted pairs and the position, and goes on from there without evaluating the keys
  // again.
  std::unique_ptr<SequenceSource> clone() const override {
    auto copy = std::make_unique<SortSource>(elements_.clone(), key_, ascending_, context_);
    copy->sorted_ = sorted_;
    copy->done_ = done_;
    copy->pairs_ = pairs_;
    copy->position_ = position_;
    return copy;
  }

 private:
  // Returns nullopt on success and the error otherwise. The key is evaluated once per element and
  // stored beside it, so the comparisons run no expressions.
  std::optional<DbError> sort() {
    while (auto element = elements_.next()) {
      if (!*element) return std::move(element->error());
      if (auto step = context_.step(); !step) return std::move(step.error());
      auto key = require_scalar(key_, context_.for_element(**element));
      if (!key) return std::move(key.error());
      pairs_.emplace_back(*key, **element);
    }
    const bool ascending = ascending_;
    merge_sort(pairs_, [ascending](const Pair& a, const Pair& b) {
      const auto c = BsonValue::cmp(*a.first, *b.first);
      // Descending order flips the test instead of reversing the sorted output, so equal keys keep
      // their input order both ways. Keys 2a, 1, 2b sort descending to 2a, 2b, 1.
      return ascending ? c < 0 : c > 0;
    });
    return std::nullopt;
  }

  ValueSequence elements_;
  ExpressionFn key_;
  bool ascending_;
  EvalContext context_;
  bool sorted_ = false;
  bool done_ = false;
  std::vector<Pair> pairs_;
  std::size_t position_ = 0;
};

class MapEvaluator final : public SequenceEvaluator {
 public:
  MapEvaluator(SequenceFn source, ExpressionFn body) : source_(std::move(source)), body_(std::move(body)) {}
  // An error from evaluating the source is returned at once, while the body first runs when the
  // sequence is read. body_ is copied, not moved, because the same evaluator can be evaluated
  // again.
  std::expected<ValueSequence, DbError> eval(const EvalContext& context) const override {
    auto elements = source_->eval(context);
    if (!elements) return elements;
    return ValueSequence(std::make_unique<MapSource>(std::move(*elements), body_, context));
  }

 private:
  SequenceFn source_;
  ExpressionFn body_;
};

class FilterEvaluator final : public SequenceEvaluator {
 public:
  FilterEvaluator(SequenceFn source, ExpressionFn predicate)
      : source_(std::move(source)), predicate_(std::move(predicate)) {}
  // As with MAP, the predicate runs lazily: its errors appear while the result is being read, not
  // from this call.
  std::expected<ValueSequence, DbError> eval(const EvalContext& context) const override {
    auto elements = source_->eval(context);
    if (!elements) return elements;
    return ValueSequence(std::make_unique<FilterSource>(std::move(*elements), predicate_, context));
  }

 private:
  SequenceFn source_;
  ExpressionFn predicate_;
};

// Accepts a positive Int32 or the text "asc" in any letter case as ascending. Everything else
// means descending, with no error: 0, -1, "desc" and also a misspelt word.
bool is_ascending(const BsonValue& order) {
  if (const auto* n = order.as_int32()) return *n > 0;
  if (const auto* text = order.as_string()) return text->size() == 3 && equals_ignoring_ascii_case(*text, "asc");
  return false;
}

class SortEvaluator final : public SequenceEvaluator {
 public:
  SortEvaluator(SequenceFn source, ExpressionFn key, ScalarFn order)
      : source_(std::move(source)), key_(std::move(key)), order_(std::move(order)) {}
  std::expected<ValueSequence, DbError> eval(const EvalContext& context) const override {
    auto elements = source_->eval(context);
    if (!elements) return elements;
    // The order is evaluated once, in the outer context, so it cannot depend on the element being
    // sorted.
    auto order = order_->eval(context);
    if (!order) return std::unexpected(std::move(order.error()));
    return ValueSequence(std::make_unique<SortSource>(std::move(*elements), key_, is_ascending(**order), context));
  }

 private:
  SequenceFn source_;
  ExpressionFn key_;
  ScalarFn order_;
};

// ---------------------------------------------------------------------------
// Parsing

struct FormKind {
  std::string_view name;
  BsonExpressionType type;
  // Returns nullopt when the extra arguments do not suit the form, which parse_form turns into a
  // "Bad invocation" error.
  std::optional<SequenceFn> (*build)(SequenceFn, ExpressionFn, std::vector<ExpressionFn>);
};

// Parses "NAME(source => body, extra...)" for the three forms. Returning nullopt means that no
// parenthesis follows and that nothing was consumed, so the caller can still read the word as
// something else.
OptionalParseResult parse_form(Tokenizer& tokenizer, DocumentScope scope, const FormKind& kind) {
  if (tokenizer.look_ahead(true).type != TokenType::OpenParenthesis) return std::nullopt;
  tokenizer.read_token(true);

  auto parsed_source = parse_single(tokenizer, scope);
  if (!parsed_source) return std::unexpected(parsed_source.error());
  BsonExpression source = std::move(*parsed_source).to_sequence();

  BsonExpression node;
  node.type = kind.type;
  node.source = std::string(kind.name) + "(" + source.source;
  // The node sums up its parts: fields are united, it is immutable only if all parts are, it uses
  // the source if one part does, and its height is one more than the tallest part.
  node.fields = source.fields;
  node.is_immutable = source.is_immutable;
  node.use_source = source.use_source;
  std::size_t height = source.height;

  // The arrow "=>" arrives as two tokens, an equals sign and a greater sign.
  if (auto arrow = tokenizer.read_token(true).expect(TokenType::Equals); !arrow) {
    return std::unexpected(arrow.error());
  }
  if (auto arrow = tokenizer.read_token(true).expect(TokenType::Greater); !arrow) {
    return std::unexpected(arrow.error());
  }

  // The body sees one element at a time, so bare names in it refer to the current element. Over a
  // Source, parse_path still records such names in fields, which it does not do under the Current
  // scope.
  const DocumentScope body_scope =
      source.type == BsonExpressionType::Source ? DocumentScope::Source : DocumentScope::Current;
  auto body = parse_binary(tokenizer, body_scope);
  if (!body) return std::unexpected(body.error());
  node.source += "=>" + body->source;
  node.fields.merge(body->fields);
  node.is_immutable = node.is_immutable && body->is_immutable;
  node.use_source = node.use_source || body->use_source;
  height = std::max(height, body->height);

  std::vector<ExpressionFn> extra;
  if (tokenizer.look_ahead(true).type != TokenType::CloseParenthesis) {
    if (auto comma = tokenizer.read_token(true).expect(TokenType::Comma); !comma) {
      return std::unexpected(comma.error());
    }
    node.source += ',';
    for (;;) {
      if (auto eof = tokenizer.check_eof(); !eof) return std::unexpected(eof.error());
      // Extra arguments are parsed in the outer scope, not in body_scope, because they are not
      // evaluated per element.
      auto argument = parse_binary(tokenizer, scope);
      if (!argument) return std::unexpected(argument.error());
      extra.push_back(argument->expression);
      node.is_immutable = node.is_immutable && argument->is_immutable;
      node.use_source = node.use_source || argument->use_source;
      node.fields.merge(argument->fields);
      height = std::max(height, argument->height);
      node.source += argument->source;
      if (tokenizer.look_ahead(true).type != TokenType::Comma) break;
      tokenizer.read_token(true);
      node.source += ',';
    }
  }
  if (auto close = tokenizer.read_token(true).expect(TokenType::CloseParenthesis); !close) {
    return std::unexpected(close.error());
  }
  node.source += ')';

  auto evaluator = kind.build(source.expression.sequence(), body->expression, std::move(extra));
  if (!evaluator) return std::unexpected(ParseError("Bad invocation of " + std::string(kind.name)));
  node.expression.fn = std::move(*evaluator);
  node.height = height + 1;
  return node;
}

// Takes the arguments by value because the conversion to scalar consumes them. The source text is
// built from the converted arguments, so the text gathered by parse_method_call is not used for
// IIF.
std::expected<BsonExpression, ParseError> build_iif(BsonExpression condition, BsonExpression then_branch,
                                                    BsonExpression else_branch) {
  condition = std::move(condition).to_scalar();
  then_branch = std::move(then_branch).to_scalar();
  else_branch = std::move(else_branch).to_scalar();
  BsonExpression node;
  node.type = BsonExpressionType::Call;
  node.source = "IIF(" + condition.source + "," + then_branch.source + "," + else_branch.source + ")";
  node.fields = condition.fields;
  node.fields.merge(then_branch.fields);
  node.fields.merge(else_branch.fields);
  node.is_immutable = condition.is_immutable && then_branch.is_immutable && else_branch.is_immutable;
  node.use_source = condition.use_source || then_branch.use_source || else_branch.use_source;
  node.height = 1 + std::max({condition.height, then_branch.height, else_branch.height});
  node.expression.fn =
      make_iif(condition.expression.scalar(), then_branch.expression.scalar(), else_branch.expression.scalar());
  return node;
}

}  // namespace

ScalarFn make_and(ScalarFn left, ScalarFn right) {
  return std::make_shared<AndEvaluator>(std::move(left), std::move(right));
}
ScalarFn make_or(ScalarFn left, ScalarFn right) {
  return std::make_shared<OrEvaluator>(std::move(left), std::move(right));
}
ScalarFn make_iif(ScalarFn condition, ScalarFn then_branch, ScalarFn else_branch) {
  return std::make_shared<IifEvaluator>(std::move(condition), std::move(then_branch), std::move(else_branch));
}

// MAP takes no extra arguments, so "MAP(a => b, 1)" is rejected here.
std::optional<SequenceFn> build_map(SequenceFn source, ExpressionFn body, std::vector<ExpressionFn> extra) {
  if (!extra.empty()) return std::nullopt;
  return std::make_shared<MapEvaluator>(std::move(source), std::move(body));
}

std::optional<SequenceFn> build_filter(SequenceFn source, ExpressionFn body, std::vector<ExpressionFn> extra) {
  if (!extra.empty()) return std::nullopt;
  return std::make_shared<FilterEvaluator>(std::move(source), std::move(body));
}

// The order is optional and defaults to the constant 1, which is_ascending reads as ascending. One
// scalar argument replaces it; a sequence or a second argument makes the call invalid.
std::optional<SequenceFn> build_sort(SequenceFn source, ExpressionFn key, std::vector<ExpressionFn> extra) {
  ScalarFn order;
  if (extra.empty()) {
    order = make_constant(BsonValue(std::int32_t{1}));
  } else if (extra.size() == 1 && extra.front().is_scalar()) {
    order = extra.front().scalar();
  } else {
    return std::nullopt;
  }
  return std::make_shared<SortEvaluator>(std::move(source), std::move(key), std::move(order));
}

// The name given here goes into the node's source text, so that text has "MAP" in capitals however
// the word was typed.
OptionalParseResult parse_map(Tokenizer& tokenizer, DocumentScope scope) {
  return parse_form(tokenizer, scope, {"MAP", BsonExpressionType::Map, &build_map});
}
OptionalParseResult parse_filter(Tokenizer& tokenizer, DocumentScope scope) {
  return parse_form(tokenizer, scope, {"FILTER", BsonExpressionType::Filter, &build_filter});
}
OptionalParseResult parse_sort(Tokenizer& tokenizer, DocumentScope scope) {
  return parse_form(tokenizer, scope, {"SORT", BsonExpressionType::Sort, &build_sort});
}

// Returns nullopt when no parenthesis follows, leaving the word free to be read as a field name.
// Once the parenthesis is consumed, an unknown name or a wrong argument count is an error.
OptionalParseResult parse_method_call(Tokenizer& tokenizer, DocumentScope scope) {
  // Copied because reading further tokens changes the tokenizer's current one, and the name is
  // needed again after the arguments.
  const std::string word = tokenizer.current().value;
  if (tokenizer.look_ahead(true).type != TokenType::OpenParenthesis) return std::nullopt;
  tokenizer.read_token(true);

  std::string text = to_ascii_upper(word) + "(";
  std::vector<BsonExpression> arguments;
  bool is_immutable = true;
  bool use_source = false;
  FieldSet fields;
  std::size_t height = 0;
  if (tokenizer.look_ahead(true).type == TokenType::CloseParenthesis) {
    tokenizer.read_token(true);
    text += ')';
  } else {
    for (;;) {
      if (auto eof = tokenizer.check_eof(); !eof) return std::unexpected(eof.error());
      auto argument = parse_binary(tokenizer, scope);
      if (!argument) return std::unexpected(argument.error());
      // The argument's properties must be collected before it is moved into arguments below.
      is_immutable = is_immutable && argument->is_immutable;
      use_source = use_source || argument->use_source;
      fields.merge(argument->fields);
      height = std::max(height, argument->height);
      text += argument->source;
      arguments.push_back(std::move(*argument));
      auto separator = tokenizer.read_token(true).expect_either(TokenType::Comma, TokenType::CloseParenthesis);
      if (!separator) return std::unexpected(separator.error());
      // The separator is a comma or the closing parenthesis, so appending it also completes the
      // text on the last pass.
      text += separator->value;
      if (separator->type == TokenType::CloseParenthesis) break;
    }
  }

  // Method names match as written: only upper-case letters find a method.
  if (word == "IIF" && arguments.size() == 3) {
    return build_iif(std::move(arguments[0]), std::move(arguments[1]), std::move(arguments[2]));
  }
  BsonExpression node;
  node.type = BsonExpressionType::Call;
  if ((word == "ITEMS" || word == "ARRAY") && arguments.size() == 1) {
    BsonExpression& argument = arguments.front();
    if (word == "ITEMS") {
      // ITEMS works on one scalar and ARRAY on a sequence, so the argument is converted to the
      // kind that the evaluator takes.
      node.expression.fn = make_items(std::move(argument).to_scalar().expression.scalar());
    } else {
      node.expression.fn = make_array(std::move(argument).to_sequence().expression.sequence());
    }
  } else {
    return std::unexpected(ParseError("Bad invocation of " + to_ascii_upper(word)));
  }
  node.source = std::move(text);
  node.fields = std::move(fields);
  node.is_immutable = is_immutable;
  node.use_source = use_source;
  node.height = height + 2;
  return node;
}

}  // namespace litedb::expression
