/*
 * Turns literals into documents, evaluates expressions on them and flattens the outcome to a
 * string, so that tests can compare plain text. Evaluator owns the arena that results live in, and
 * lends its address, with that of the caller's document, to each context it builds. Errors are put
 * into the text too instead of failing the test, which lets a table expect them.
 */
#pragma once
// Shared test helpers: a compact text form of values and items, documents built
// from document literals, and raw evaluation of an expression on a document.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "litedb/expression/expression.hpp"

namespace litedb::expression::testing {

// null, 1 (Int32), 1L (Int64), 1.5d (Double), 'a', true, [1,2], {a:1},
// date(ticks), bin(1,255), dec(1.50).
inline void append_compact(std::string& out, const BsonValue& value) {
  using bson::BsonType;
  // The suffixes and wrappers keep types apart that compare as equal: 1, 1L and 1.5d cannot be
  // mistaken for one another in an expected string.
  switch (value.type()) {
    case BsonType::Null: out += "null"; return;
    case BsonType::Int32: out += std::to_string(*value.as_int32()); return;
    case BsonType::Int64: out += std::to_string(*value.as_int64()) + "L"; return;
    case BsonType::Double: out += bson::format_double(*value.as_double()) + "d"; return;
    case BsonType::Decimal: out += "dec(" + value.as_decimal()->to_string() + ")"; return;
    // The text goes in unescaped, so a quote inside it looks the same as the closing one.
    case BsonType::String: out += "'" + *value.as_string() + "'"; return;
    case BsonType::Boolean: out += *value.as_boolean() ? "true" : "false"; return;
    case BsonType::DateTime: out += "date(" + std::to_string(value.as_date_time()->ticks()) + ")"; return;
    case BsonType::Array: {
      out += '[';
      bool first = true;
      for (const auto& element : *value.as_array()) {
        if (!first) out += ',';
        first = false;
        append_compact(out, element);
      }
      out += ']';
      return;
    }
    case BsonType::Document: {
      out += '{';
      bool first = true;
      for (const auto& entry : *value.as_document()) {
        if (!first) out += ',';
        first = false;
        out += entry.key + ":";
        append_compact(out, entry.value);
      }
      out += '}';
      return;
    }
    case BsonType::Binary: {
      out += "bin(";
      bool first = true;
      for (auto byte : *value.as_binary()) {
        if (!first) out += ',';
        first = false;
        out += std::to_string(byte);
      }
      out += ')';
      return;
    }
    // Types without a form of their own fall back to their debug text.
    default: out += value.debug_string(); return;
  }
}

inline std::string compact(const BsonValue& value) {
  std::string out;
  append_compact(out, value);
  return out;
}

// The first star opens the result and the second follows the pointer to the stored value.
inline std::string compact(const ValueResult& item) {
  if (!item) return "error: " + item.error().text();
  return compact(**item);
}

// Every item of a sequence, joined by " | ".
inline std::string drain(ValueSequence sequence) {
  std::string out;
  bool first = true;
  // An error is written as one item and the loop goes on, so the text also shows what the sequence
  // yields afterwards. No items give an empty string.
  for (auto& item : sequence) {
    if (!first) out += " | ";
    first = false;
    out += item ? compact(*item) : "error: " + item.error().text();
  }
  return out;
}

// Evaluates `text` with `document` as root, current and source. A scalar
// expression gives its one value, a sequence all its items (no de-duplication).
class Evaluator {
 public:
  // A parse failure gets its own prefix, so it cannot pass for an expected evaluation error.
  std::string run(std::string_view text, const BsonValue& document, const BsonDocument* parameters = nullptr) {
    auto expression = BsonExpression::parse(text);
    if (!expression) return "parse error: " + expression.error().message();
    return run(*expression, document, parameters);
  }

  std::string run(const BsonExpression& expression, const BsonValue& document,
                  const BsonDocument* parameters = nullptr) {
    EvalContext context = context_for(document, parameters);
    if (expression.is_scalar()) return compact(expression.expression.scalar()->eval(context));
    auto sequence = expression.expression.sequence()->eval(context);
    // A sequence may fail before its first item exists. This text equals that of a single failing
    // item, so a table does not tell the two apart.
    if (!sequence) return "error: " + sequence.error().text();
    return drain(std::move(*sequence));
  }

  // The context holds addresses alone. The document, the parameters and this Evaluator must
  // outlive it and the results read through it.
  EvalContext context_for(const BsonValue& document, const BsonDocument* parameters = nullptr) {
    // Static, because the context keeps a pointer to it after this function returns.
    static const BsonDocument no_parameters;
    EvalContext context;
    context.source = &document;
    context.parameters = parameters != nullptr ? parameters : &no_parameters;
    context.arena = &arena_;
    context.root = &document;
    context.current = &document;
    return context;
  }

  // A document from a literal such as "{a: [1, 2], b: 'x'}".
  BsonValue value(std::string_view literal) {
    // A document literal is an ordinary scalar expression, evaluated here on an empty document. A
    // bad literal marks the test as failed and yields null, so the caller still runs on.
    auto expression = BsonExpression::parse(literal);
    EXPECT_TRUE(expression.has_value()) << literal;
    if (!expression) return BsonValue();
    static const BsonValue empty{BsonDocument()};
    auto result = expression->expression.scalar()->eval(context_for(empty));
    EXPECT_TRUE(result.has_value()) << literal;
    if (!result) return BsonValue();
    // Returns the value itself and not the pointer into the arena.
    return **result;
  }

  ValueArena& arena() { return arena_; }

 private:
  ValueArena arena_;
};

}  // namespace litedb::expression::testing
