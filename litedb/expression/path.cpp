// Paths: "$.a.b", "@.x", "$.arr[0]", "$.arr[-1]", "$.arr[*]", "$.arr[@.x > 1]",
// "$.arr[@0]" and bare names, with the steps they compile to.

#include <algorithm>
#include <charconv>
#include <limits>

#include "litedb/expression/detail/evaluators.hpp"
#include "litedb/expression/detail/parser.hpp"

namespace litedb::expression {

namespace {

// ---------------------------------------------------------------------------
// Steps

class MemberStep final : public ScalarEvaluator {
 public:
  // A missing member and a value that is not a document both give null instead of an error. For
  // "$.a.b" without a, the first step yields null and the second passes null on.
  MemberStep(ScalarFn inner, std::string name) : inner_(std::move(inner)), name_(std::move(name)) {}
  ValueResult eval(const EvalContext& context) const override {
    auto value = inner_->eval(context);
    if (!value) return value;
    if (const auto* document = (*value)->as_document()) {
      if (const BsonValue* member = document->get(name_)) return member;
    }
    return &null_value();
  }

 private:
  ScalarFn inner_;
  std::string name_;
};

// Returns a pointer into the array, without copying, or the shared null when the index is out of
// range. The sign is tested before the cast to unsigned.
const BsonValue* element_at(const bson::BsonArray& array, std::int64_t index) {
  if (index < 0 || static_cast<std::uint64_t>(index) >= array.size()) return &null_value();
  return &array[static_cast<std::size_t>(index)];
}

class IndexStep final : public ScalarEvaluator {
 public:
  IndexStep(ScalarFn inner, std::int64_t index) : inner_(std::move(inner)), index_(index) {}
  ValueResult eval(const EvalContext& context) const override {
    auto value = inner_->eval(context);
    if (!value) return value;
    if (const auto* array = (*value)->as_array()) return element_at(*array, index_);
    return &null_value();
  }

 private:
  ScalarFn inner_;
  std::int64_t index_;
};

// Counts from the end, starting at 1: in an array of 3, distance 1 is index 2 and distance 3 is
// index 0. Distances 0 and 4 give null.
class IndexFromEndStep final : public ScalarEvaluator {
 public:
  IndexFromEndStep(ScalarFn inner, std::int64_t distance) : inner_(std::move(inner)), distance_(distance) {}
  ValueResult eval(const EvalContext& context) const override {
    auto value = inner_->eval(context);
    if (!value) return value;
    const auto* array = (*value)->as_array();
    if (array == nullptr || distance_ < 1 || static_cast<std::uint64_t>(distance_) > array->size()) {
      return &null_value();
    }
    return &(*array)[array->size() - static_cast<std::size_t>(distance_)];
  }

 private:
  ScalarFn inner_;
  std::int64_t distance_;
};

class IndexByParameterStep final : public ScalarEvaluator {
 public:
  IndexByParameterStep(ScalarFn inner, ScalarFn parameter)
      : inner_(std::move(inner)), parameter_(std::move(parameter)) {}
  ValueResult eval(const EvalContext& context) const override {
    auto value = inner_->eval(context);
    if (!value) return value;
    // Evaluated before the array check, so an error in the parameter is reported even when the
    // value is not an array. A parameter of the wrong type, however, matters only for an array.
    auto parameter = parameter_->eval(context);
    if (!parameter) return parameter;
    const auto* array = (*value)->as_array();
    if (array == nullptr) return &null_value();
    const auto* index = (*parameter)->as_int32();
    if (index == nullptr) {
      return std::unexpected(eval_error("Parameter expression must return number when called inside an array"));
    }
    const std::int64_t i = *index;
    // A negative index counts from the end. With 3 elements, -1 becomes 2, while -4 becomes -1,
    // which element_at answers with null.
    return element_at(*array, i < 0 ? static_cast<std::int64_t>(array->size()) + i : i);
  }

 private:
  ScalarFn inner_;
  ScalarFn parameter_;
};

class AllItemsStep final : public SequenceEvaluator {
 public:
  explicit AllItemsStep(ScalarFn inner) : inner_(std::move(inner)) {}
  std::expected<ValueSequence, DbError> eval(const EvalContext& context) const override {
    auto value = inner_->eval(context);
    if (!value) return std::unexpected(std::move(value.error()));
    // A value that is not an array gives an empty sequence, not null, so nothing is produced for
    // it.
    if ((*value)->as_array() == nullptr) return ValueSequence();
    return values_iter(**value, context);
  }

 private:
  ScalarFn inner_;
};

// Holds a plain pointer to the array, so the array must outlive this sequence and its clones. The
// predicate runs as elements are requested.
class ArrayFilterSource final : public SequenceSource {
 public:
  ArrayFilterSource(const bson::BsonArray* array, ExpressionFn predicate, EvalContext context)
      : array_(array), predicate_(std::move(predicate)), context_(context) {}

  std::optional<ValueResult> next() override {
    while (index_ < array_->size()) {
      // The index advances before the predicate runs, so a call after an error goes on with the
      // next element instead of repeating the failing one.
      const BsonValue* element = &(*array_)[index_++];
      if (auto step = context_.step(); !step) return std::unexpected(std::move(step.error()));
      auto verdict = require_scalar(predicate_, context_.for_element(element));
      if (!verdict) return std::unexpected(std::move(verdict.error()));
      const bool* b = (*verdict)->as_boolean();
      if (b != nullptr && *b) return element;
    }
    return std::nullopt;
  }

  // Copying the object carries index_ along, so the clone continues from the same element.
  std::unique_ptr<SequenceSource> clone() const override { return std::make_unique<ArrayFilterSource>(*this); }

 private:
  const bson::BsonArray* array_;
  ExpressionFn predicate_;
  EvalContext context_;
  std::size_t index_ = 0;
};

class FilterStep final : public SequenceEvaluator {
 public:
  FilterStep(ScalarFn inner, ExpressionFn predicate) : inner_(std::move(inner)), predicate_(std::move(predicate)) {}
  // Evaluates the inner path right away but leaves the predicate to the returned source, so
  // predicate errors surface during reading.
  std::expected<ValueSequence, DbError> eval(const EvalContext& context) const override {
    auto value = inner_->eval(context);
    if (!value) return std::unexpected(std::move(value.error()));
    const auto* array = (*value)->as_array();
    if (array == nullptr) return ValueSequence();
    return ValueSequence(std::make_unique<ArrayFilterSource>(array, predicate_, context));
  }

 private:
  ScalarFn inner_;
  ExpressionFn predicate_;
};

// ---------------------------------------------------------------------------
// Parsing

std::expected<std::int64_t, ParseError> read_index(const Token& token) {
  std::int32_t value = 0;
  const char* begin = token.value.data();
  const char* end = begin + token.value.size();
  auto [ptr, ec] = std::from_chars(begin, end, value);
  // The whole token must fit an Int32: "2147483648" fails with a range error, and the second test
  // rejects characters left over after the digits.
  if (ec != std::errc() || ptr != end) return std::unexpected(unexpected_token("invalid int", token));
  return value;
}

}  // namespace

ScalarFn make_member(ScalarFn inner, std::string name) {
  return std::make_shared<MemberStep>(std::move(inner), std::move(name));
}
ScalarFn make_index(ScalarFn inner, std::int64_t index) { return std::make_shared<IndexStep>(std::move(inner), index); }
ScalarFn make_index_from_end(ScalarFn inner, std::int64_t distance) {
  return std::make_shared<IndexFromEndStep>(std::move(inner), distance);
}
ScalarFn make_index_by_parameter(ScalarFn inner, ScalarFn parameter) {
  return std::make_shared<IndexByParameterStep>(std::move(inner), std::move(parameter));
}
SequenceFn make_all_items(ScalarFn inner) { return std::make_shared<AllItemsStep>(std::move(inner)); }
SequenceFn make_filter_step(ScalarFn inner, ExpressionFn predicate) {
  return std::make_shared<FilterStep>(std::move(inner), std::move(predicate));
}

// Reads a name from the current token, either a word or a quoted string in brackets, and appends
// its normal form to source: ["a"] becomes ".a", and quotes stay only where the name is not a
// plain word. For another token it returns an empty name and leaves source and tokenizer
// untouched.
std::expected<std::string, ParseError> read_field_name(Tokenizer& tokenizer, std::string& source) {
  const Token& token = tokenizer.current();
  if (token.type == TokenType::Word) {
    source += '.';
    source += token.value;
    return token.value;
  }
  if (token.type != TokenType::OpenBracket) return std::string();
  auto name = tokenizer.read_token(true).expect(TokenType::String);
  if (!name) return std::unexpected(name.error());
  if (auto close = tokenizer.read_token(true).expect(TokenType::CloseBracket); !close) {
    return std::unexpected(close.error());
  }
  if (is_plain_word(name->value)) {
    source += '.';
    source += name->value;
  } else {
    source += ".[";
    write_quoted(name->value, source);
    source += ']';
  }
  return std::move(name->value);
}

// Builds the path as nested evaluators, where each step wraps the one before it. Returning nullopt
// means that the current token cannot start a path.
OptionalParseResult parse_path(Tokenizer& tokenizer, DocumentScope scope) {
  const TokenType start = tokenizer.current().type;
  bool from_root = false;
  if (start == TokenType::Dollar || start == TokenType::At) {
    from_root = start == TokenType::Dollar;
    // With a period, the name after it becomes the current token for read_field_name. Without one,
    // the current token is still "$" or "@", so the name comes back empty and the path starts at
    // the whole value.
    if (tokenizer.look_ahead(false).type == TokenType::Period) {
      tokenizer.read_token(false);
      tokenizer.read_token(true);
    }
  } else if (start == TokenType::Word) {
    // A bare name belongs to the root document only in the Root scope; elsewhere it is a member of
    // the current element. So "a" is written back as "$.a" or "@.a".
    from_root = scope == DocumentScope::Root;
  } else {
    return std::nullopt;
  }

  BsonExpression node;
  node.type = BsonExpressionType::Path;
  node.source = from_root ? "$" : "@";
  auto first = read_field_name(tokenizer, node.source);
  if (!first) return std::unexpected(first.error());
  ScalarFn fn = from_root ? make_root() : make_current();
  std::size_t height = 1;
  if (!first->empty()) {
    fn = make_member(std::move(fn), *first);
    ++height;
  }
  // Only the first name is recorded, so "$.a.b" adds "a", and a path without a name adds "$" for
  // the whole document. A path from "@" counts only in the Source scope.
  if (from_root || scope == DocumentScope::Source) node.fields.insert(first->empty() ? "$" : *first);

  // Tested on each pass so that a long path is stopped while it is being built. height_error reads
  // the error without testing for one, so it may be called only when too_deep() holds.
  auto too_deep = [&]() { return height > kMaxHeight; };
  auto height_error = [&]() {
    node.height = height;
    return std::unexpected(check_height(node).error());
  };

  std::optional<SequenceFn> sequence;
  for (;;) {
    if (too_deep()) return height_error();
    if (!tokenizer.has_look_ahead() && tokenizer.at_end()) break;
    const TokenType ahead = tokenizer.look_ahead(false).type;
    if (ahead == TokenType::Period) {
      tokenizer.read_token(false);
      tokenizer.read_token(false);
      auto name = read_field_name(tokenizer, node.source);
      if (!name) return std::unexpected(name.error());
      if (!name->empty()) {
        fn = make_member(std::move(fn), std::move(*name));
        ++height;
      }
      continue;
    }
    if (ahead != TokenType::OpenBracket) break;

    tokenizer.read_token(false);
    node.source += '[';
    const Token& inside = tokenizer.look_ahead(true);
    if (inside.type == TokenType::Int || inside.type == TokenType::Minus) {
      // Saved first because inside refers to the tokenizer's look-ahead token, which the reads
      // below move past.
      const bool from_end = inside.type == TokenType::Minus;
      if (from_end) {
        tokenizer.read_token(true);
        node.source += '-';
        if (auto number = tokenizer.read_token(true).expect(TokenType::Int); !number) {
          return std::unexpected(number.error());
        }
      } else {
        tokenizer.read_token(true);
      }
      node.source += tokenizer.current().value;
      auto index = read_index(tokenizer.current());
      if (!index) return std::unexpected(index.error());
      if (auto close = tokenizer.read_token(true).expect(TokenType::CloseBracket); !close) {
        return std::unexpected(close.error());
      }
      node.source += ']';
      // The minus sign selects the evaluator and the number stays positive: "[-1]" becomes
      // distance 1, the last element.
      fn = from_end ? make_index_from_end(std::move(fn), *index) : make_index(std::move(fn), *index);
      ++height;
      continue;
    }
    if (inside.type == TokenType::Asterisk) {
      tokenizer.read_token(true);
      node.source += '*';
      if (auto close = tokenizer.read_token(true).expect(TokenType::CloseBracket); !close) {
        return std::unexpected(close.error());
      }
      node.source += ']';
      sequence = make_all_items(std::move(fn));
      ++height;
      // The result is now a sequence, which the scalar steps of this loop cannot wrap, so the loop
      // ends and a following member is handled as a MAP below.
      break;
    }
    // Bare names inside the brackets refer to the array element, so "[x > 1]" means "[@.x > 1]"
    // and x is not added to the document's fields.
    auto bracket = parse_binary(tokenizer, DocumentScope::Current);
    if (!bracket) return std::unexpected(bracket.error());
    node.is_immutable = node.is_immutable && bracket->is_immutable;
    node.use_source = node.use_source || bracket->use_source;
    node.fields.merge(bracket->fields);
    // A whole Double is written without a fraction, so "[2.0 = @]" would read
    // back as the index [2]; a bracket text that starts like a number is kept
    // apart from an index by parentheses.
    const char lead = bracket->source.empty() ? ' ' : bracket->source.front();
    if (lead >= '0' && lead <= '9') {
      node.source += "(" + bracket->source + ")";
    } else {
      node.source += bracket->source;
    }
    // The bracket expression sits beside the path so far, so the taller of the two counts: heights
    // 2 and 4 give 5.
    height = std::max(height, bracket->height) + 1;
    if (auto close = tokenizer.read_token(true).expect(TokenType::CloseBracket); !close) {
      return std::unexpected(close.error());
    }
    node.source += ']';
    // A lone parameter picks a single element, so the result stays scalar and more steps may
    // follow. Other expressions are filters and end the loop with a sequence.
    if (bracket->type == BsonExpressionType::Parameter) {
      fn = make_index_by_parameter(std::move(fn), bracket->expression.scalar());
      continue;
    }
    sequence = make_filter_step(std::move(fn), bracket->expression);
    break;
  }

  node.height = height;
  // Needed although the loop tests the height, because the steps that yield a sequence leave the
  // loop without passing that test again.
  if (auto check = check_height(node); !check) return std::unexpected(check.error());
  if (!sequence) {
    node.expression.fn = std::move(fn);
    return node;
  }
  node.expression.fn = std::move(*sequence);
  // A member after a sequence applies to each of its items, so "$.arr[*].a" becomes
  // "MAP($.arr[*]=>@.a)". The rest is parsed as a path of its own, so a further "[*]" in it nests
  // another MAP.
  if (tokenizer.look_ahead(false).type != TokenType::Period) return node;
  tokenizer.read_token(false);
  auto rest = parse_single(tokenizer, DocumentScope::Current);
  if (!rest) return std::unexpected(rest.error());
  // The text is put together first because the next line moves from both nodes.
  std::string text = "MAP(" + node.source + "=>" + rest->source + ")";
  return make_map_node(std::move(node), std::move(*rest), std::move(text));
}

}  // namespace litedb::expression
