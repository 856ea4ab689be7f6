// Parses arbitrary text as a LiteDB expression. What parses must have a
// canonical source that parses again to the same source, and evaluating it on a
// small fixed document must not crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "litedb/bson/value.hpp"
#include "litedb/expression/expression.hpp"

namespace {

using litedb::bson::BsonArray;
using litedb::bson::BsonDocument;
using litedb::bson::BsonValue;
namespace expression = litedb::expression;

const BsonValue& fixed_document() {
  static const BsonValue document = [] {
    BsonDocument inner;
    inner.insert("x", BsonValue(std::int32_t{2}));
    inner.insert("name", BsonValue("inner"));
    BsonDocument doc;
    doc.insert("_id", BsonValue(std::int32_t{1}));
    doc.insert("Path", BsonValue("C:/projects/a"));
    doc.insert("n", BsonValue(BsonArray{BsonValue(std::int32_t{3}), BsonValue(1.5), BsonValue(std::int32_t{0}),
                                        BsonValue("a"), BsonValue()}));
    doc.insert("items", BsonValue(BsonArray{BsonValue(inner), BsonValue(BsonDocument{})}));
    doc.insert("sub", BsonValue(inner));
    doc.insert("big", BsonValue(std::int64_t{4294967296}));
    doc.insert("bin", BsonValue(litedb::bson::BsonBinary{1, 255}));
    doc.insert("when", BsonValue(litedb::bson::DateTime(621355968000000000)));
    doc.insert("dec", BsonValue(*litedb::bson::Decimal128::make(275, 0, 2, true)));
    doc.insert("flag", BsonValue(true));
    return BsonValue(std::move(doc));
  }();
  return document;
}

const BsonDocument& parameters() {
  static const BsonDocument document = [] {
    BsonDocument doc;
    doc.insert("0", BsonValue(std::int32_t{-1}));
    doc.insert("p", BsonValue("x"));
    return doc;
  }();
  return document;
}

// A whole Double -0 is written "-0", which reads back as the Int 0 (and
// "1- -0" as "1-0"); both texts are compared with that sign dropped.
std::string without_negative_zero(std::string text) {
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  for (std::size_t pos = text.find("-0"); pos != std::string::npos; pos = text.find("-0", pos + 1)) {
    const std::size_t after = pos + 2;
    if (after < text.size() && (is_digit(text[after]) || text[after] == '.')) continue;
    if (pos > 0 && text[pos - 1] != ' ' && text[pos - 1] != '-' &&
        !std::string_view("([{,:=<>!+*/%").contains(text[pos - 1]))
      continue;
    if (pos >= 2 && text[pos - 1] == ' ' && text[pos - 2] == '-') {
      text.erase(pos - 1, 2);
    } else {
      text.erase(pos, 1);
    }
    pos = pos == 0 ? 0 : pos - 1;
  }
  return text;
}

// Draining is bounded: nested forms can multiply the number of items.
void drain(expression::ValueSequence sequence) {
  for (int i = 0; i < 1000; ++i) {
    if (!sequence.next()) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = expression::BsonExpression::parse(text);
  if (!parsed) return 0;

  auto again = expression::BsonExpression::parse(parsed->source);
  if (!again) std::abort();
  if (without_negative_zero(again->source) != without_negative_zero(parsed->source)) std::abort();
  if (again->is_scalar() != parsed->is_scalar()) std::abort();

  // Small budgets keep exponential expressions quick under the sanitizers.
  expression::ValueArena arena({}, 100000);
  drain(parsed->execute(arena, fixed_document()));

  expression::EvalContext context;
  context.source = &fixed_document();
  context.parameters = &parameters();
  context.arena = &arena;
  context.root = &fixed_document();
  context.current = &fixed_document();
  expression::StepBudget budget(100000);
  context.budget = &budget;
  if (parsed->is_scalar()) {
    (void)parsed->expression.scalar()->eval(context);
  } else if (auto sequence = parsed->expression.sequence()->eval(context)) {
    drain(parsed->clone().expression.sequence()->eval(context).value_or(expression::ValueSequence()));
    drain(std::move(*sequence));
  }
  return 0;
}
