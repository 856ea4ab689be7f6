/*
 * Evaluates expressions over small documents and compares the outcome as compact text, so that
 * values, types and errors can be checked in one string. Most tests go through the raw evaluator,
 * which keeps duplicates, while the execute tests cover the path that drops repeated keys and
 * charges steps against a limit. Documents are themselves written as expression literals, so the
 * parser and the scalar evaluator must work before a row can mean anything. Results are handed out
 * as pointers to values, which is why an arena stays alive beside each evaluation, and the last
 * test shares one arena between threads.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "litedb/expression/tests/helpers.hpp"

namespace litedb::expression {
namespace {

using testing::Evaluator;

// One row of a table. An item that fails is written as "error: " plus its text in the same result
// column, and a sequence without items is the empty string, which differs from the text "null".
struct EvalCase {
  std::string expression;
  std::string document;  // a document literal
  std::string result;    // compact items joined by " | "
};

// Each row gets its own Evaluator, so no arena contents or step count carry over to the next row.
// The check does not stop the loop, and the trace names the failing row.
void run_table(const std::vector<EvalCase>& cases) {
  for (const auto& row : cases) {
    SCOPED_TRACE(row.expression + " on " + row.document);
    Evaluator evaluator;
    const BsonValue document = evaluator.value(row.document);
    EXPECT_EQ(evaluator.run(row.expression, document), row.result);
  }
}

// A negative index counts from the end: in [10, 20, 30], -1 reads position 3 - 1 = 2 and gives 30,
// -3 reads position 0, and -4 falls off the front and gives null. A missing field or index is one
// null item, whereas [*] or a filter over something that is no array gives no items at all. A
// filter keeps an element for Boolean true alone, so {x: 1} is dropped by [@.x].
TEST(ExpressionEval, Paths) {
  run_table({
      {"$.Path", "{Path: 'a'}", "'a'"},
      {"$.Path", "{path: 'a'}", "'a'"},
      {"$.Path", "{}", "null"},
      {"Path", "{Path: 'a'}", "'a'"},
      {"$", "{a: 1}", "{a:1}"},
      {"$.a.b", "{a: 1}", "null"},
      {"$.a.b", "{a: {B: [1]}}", "[1]"},
      {"$.['first name']", "{'first name': 2}", "2"},
      {"$.arr[0]", "{arr: [10, 20, 30]}", "10"},
      {"$.arr[-1]", "{arr: [10, 20, 30]}", "30"},
      {"$.arr[-3]", "{arr: [10, 20, 30]}", "10"},
      {"$.arr[-0]", "{arr: [10, 20, 30]}", "null"},
      {"$.arr[3]", "{arr: [10, 20, 30]}", "null"},
      {"$.arr[-4]", "{arr: [10, 20, 30]}", "null"},
      {"$.arr[0]", "{arr: 'abc'}", "null"},
      {"$.arr[*]", "{arr: 'x'}", ""},
      {"$.arr[*]", "{arr: [1, 2]}", "1 | 2"},
      {"$.arr[@.x > 1]", "{arr: [{x: 1}, {x: 2}, {x: 3}]}", "{x:2} | {x:3}"},
      {"$.arr[@.x]", "{arr: [{x: true}, {x: null}, {x: 1}, {}]}", "{x:true}"},
      {"$.arr[@.x > 1]", "{arr: 5}", ""},
      {"$.arr[$.arr[*]]", "{arr: [1]}",
       "error: executing: Expression is not a scalar expression and can return more than one result"},
      {"$.items[*].price", "{items: [{price: 1}, {price: 2}, {}]}", "1 | 2 | null"},
      {"$.a[*].b[*]", "{a: [{b: [1, 2]}, {b: 3}, {b: [4]}]}", "1 | 2 | 4"},
      {"$.a[*].b.c", "{a: [{b: {c: 1}}, {b: 2}]}", "1 | null"},
  });
}

// An integer literal turns from Int32 into Int64 when it no longer fits, as 2147483648 does.
// Document keys match without case: {a: 1, A: 2} keeps the first spelling and the last value,
// {a:2}. A sequence used as an element or field value is gathered into an array. The shorthand {
// Path } reads from the root even inside MAP, so both items of $.n give the same 'p'.
TEST(ExpressionEval, LiteralsAndParameters) {
  run_table({
      {"2147483647", "{}", "2147483647"},
      {"2147483648", "{}", "2147483648L"},
      {"-2147483648", "{}", "-2147483648"},
      {"-9223372036854775807", "{}", "-9223372036854775807L"},
      {"1.5", "{}", "1.5d"},
      {"1e400", "{}", "infd"},
      {"null", "{}", "null"},
      {"'it''s'", "{}", "'it'"},
      {"[1, 'a', $.x, $.y[*]]", "{x: true, y: [2, 3]}", "[1,'a',true,[2,3]]"},
      {"[1, 1 / 0]", "{}", "error: executing: divide by zero"},
      {"{}", "{}", "{}"},
      {"{ a: 1, b: 'x' }", "{}", "{a:1,b:'x'}"},
      {"{ Path }", "{Path: 5}", "{Path:5}"},
      {"{ Path }", "{}", "{Path:null}"},
      {"{ a: 1, A: 2 }", "{}", "{a:2}"},
      {"{ a: $.list[*] }", "{list: [1, 2]}", "{a:[1,2]}"},
      {"{ a: $.sub }", "{sub: {x: [1]}}", "{a:{x:[1]}}"},
      {"{ a: 1 % 0 }", "{}", "error: executing: divide by zero"},
      {"MAP($.n => { Path })", "{Path: 'p', n: [1, 2]}", "{Path:'p'} | {Path:'p'}"},
      {"MAP($.n => { v: @ })", "{n: [1, 2]}", "{v:1} | {v:2}"},
      {"@missing", "{}", "null"},
  });
}

TEST(ExpressionEval, ParametersAreFoundWithoutCase) {
  Evaluator evaluator;
  BsonDocument parameters;
  parameters.insert("name", BsonValue(std::int32_t{5}));
  parameters.insert("0", BsonValue(std::int32_t{-1}));
  // The number type matters here. As an index, the Int32 -1 picks the last element, but this Int64
  // zero is refused with an error. On a string field the same parameter gives null, since an index
  // into something that is no array has no element to read.
  parameters.insert("1", BsonValue(std::int64_t{0}));
  const BsonValue document = evaluator.value("{arr: [10, 20, 30], s: 'x'}");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"@name", "5"},
      {"@NAME", "5"},
      {"@other", "null"},
      {"$.arr[@0]", "30"},
      {"$.s[@0]", "null"},
      {"$.arr[@1]", "error: executing: Parameter expression must return number when called inside an array"},
      {"$.s[@1]", "null"},
  };
  for (const auto& [text, result] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(evaluator.run(text, document, &parameters), result);
  }
}

// IIF, AND and OR leave the unneeded side unevaluated, which is why 1 / 0 does no harm in the
// branch not taken. MAP reports a failing item in its place and goes on, so [1, 0, 2] gives 10, an
// error, then 5. SORT needs all keys first, so one bad key replaces the whole output by a single
// error. Order arguments such as 0, 1.0 and 'ascending' sort downwards, while 'ASC' sorts upwards.
// Items with equal keys keep their input order in both directions.
TEST(ExpressionEval, MethodsAndForms) {
  run_table({
      {"ITEMS($.a)", "{a: [1, 2]}", "1 | 2"},
      {"ITEMS($.a)", "{a: 5}", "5"},
      {"ITEMS($.a)", "{}", "null"},
      {"ITEMS($.a[*])", "{a: [[1, 2]]}", "[1,2]"},
      {"ARRAY($.a[*])", "{a: [1, 2]}", "[1,2]"},
      {"ARRAY($.a[*])", "{}", "[]"},
      {"ARRAY(MAP($.n => 1 / @))", "{n: [1, 0]}", "error: executing: divide by zero"},
      {"IIF(true, 1, 1 / 0)", "{}", "1"},
      {"IIF(false, 1 / 0, 2)", "{}", "2"},
      {"IIF(1, 2, 3)", "{}", "error: executing: first argument of IFF is not bool"},
      {"IIF($.a[*], 1, 2)", "{a: [true]}", "error: executing: first argument of IFF is not bool"},
      {"false AND $.x", "{}", "false"},
      {"false AND 1 / 0", "{}", "false"},
      {"true AND true", "{}", "true"},
      {"true AND 1", "{}", "error: executing: right of AND is not bool"},
      {"1 AND true", "{}", "error: executing: left of AND is not bool"},
      {"1 OR true", "{}", "error: executing: left of OR is not bool"},
      {"true OR 1", "{}", "true"},
      {"false OR false", "{}", "false"},
      {"false OR 1", "{}", "error: executing: right of OR is not bool"},
      {"MAP($.items => @.price)", "{items: [{price: 1}, {price: 2}, {}]}", "1 | 2 | null"},
      {"MAP($.n => ITEMS(@))", "{n: [[1, 2], 3]}", "1 | 2 | 3"},
      {"MAP($.n => 10 / @)", "{n: [1, 0, 2]}", "10 | error: executing: divide by zero | 5"},
      {"FILTER($.n => @ > 1)", "{n: [1, 2, 3]}", "2 | 3"},
      {"FILTER($.n => @.x)", "{n: [{x: true}, {x: null}, {x: 1}]}", "{x:true}"},
      {"FILTER($.n => $.n[*])", "{n: [1]}",
       "error: executing: Expression is not a scalar expression and can return more than one result"},
      {"SORT($.n => @)", "{n: [3, 1, 2]}", "1 | 2 | 3"},
      {"SORT($.n => @, -1)", "{n: [3, 1, 2]}", "3 | 2 | 1"},
      {"SORT($.n => @, 0)", "{n: [3, 1, 2]}", "3 | 2 | 1"},
      {"SORT($.n => @, 1.0)", "{n: [3, 1, 2]}", "3 | 2 | 1"},
      {"SORT($.n => @, 'desc')", "{n: [3, 1, 2]}", "3 | 2 | 1"},
      {"SORT($.n => @, 'ASC')", "{n: [3, 1, 2]}", "1 | 2 | 3"},
      {"SORT($.n => @, 'ascending')", "{n: [3, 1, 2]}", "3 | 2 | 1"},
      {"SORT($.n => @, 2147483648)", "{n: [3, 1, 2]}", "3 | 2 | 1"},
      {"SORT($.n => @, 1 / 0)", "{n: [3, 1, 2]}", "error: executing: divide by zero"},
      {"SORT($.n => @.k)", "{n: [{k: 1, i: 1}, {k: 0, i: 2}, {k: 1, i: 3}]}", "{k:0,i:2} | {k:1,i:1} | {k:1,i:3}"},
      {"SORT($.n => @.k, -1)", "{n: [{k: 1, i: 1}, {k: 0, i: 2}, {k: 1, i: 3}]}", "{k:1,i:1} | {k:1,i:3} | {k:0,i:2}"},
      {"SORT($.n => 10 / @)", "{n: [1, 0, 2]}", "error: executing: divide by zero"},
      {"SORT($.s => @)", "{s: ['b', 'B', 'a']}", "'B' | 'a' | 'b'"},
      {"*", "{a: 1}", "{a:1}"},
      {"*.a", "{a: 1}", "1"},
      {"FILTER(* => a > 1)", "{a: 2}", "{a:2}"},
      {"FILTER(* => a > 1)", "{a: 0}", ""},
  });
}

// With such keys no consistent order exists, and a sort that relies on one may lose items or read
// out of bounds. The order of the output is therefore left unchecked; the test asks that all items
// come back without an error.
TEST(ExpressionEval, SortSurvivesKeysThatOrderInconsistently) {
  // 1.0000000000000002 equals Int32 1 (through a 15-digit decimal) and Int32 1
  // equals 1.0, yet 1.0000000000000002 is above 1.0.
  std::string list;
  // The three spellings alternate, so that neighbours equal in one comparison disagree in another.
  // The text ends in a comma, and the closing 2 added below completes the list: 64 + 1 = 65 items.
  for (int i = 0; i < 64; ++i) list += i % 3 == 0 ? "1.0000000000000002, " : i % 3 == 1 ? "1, " : "1.0, ";
  Evaluator evaluator;
  const BsonValue document = evaluator.value("{n: [" + list + "2]}");
  for (const char* text : {"SORT($.n => @)", "SORT($.n => @, -1)"}) {
    SCOPED_TRACE(text);
    auto expression = BsonExpression::parse(text);
    ASSERT_TRUE(expression.has_value());
    auto sequence = expression->expression.sequence()->eval(evaluator.context_for(document));
    ASSERT_TRUE(sequence.has_value());
    std::size_t count = 0;
    // Two layers are tested: an empty optional ends the sequence, while an item that is present
    // may still hold an error.
    while (auto item = sequence->next()) {
      ASSERT_TRUE(item->has_value());
      ++count;
    }
    EXPECT_EQ(count, 65u);
  }
}

// The chain adds 1000 ones to the first 1, hence 1001. Both texts stay inside the parser's nesting
// limits, so evaluation has to cope with whatever depth the parser lets through.
TEST(ExpressionEval, DeepExpressionsEvaluate) {
  std::string chain = "1";
  for (int i = 0; i < 1000; ++i) chain += "+1";
  const std::string groups = std::string(250, '(') + "$.a" + std::string(250, ')');
  Evaluator evaluator;
  const BsonValue document = evaluator.value("{a: 7}");
  EXPECT_EQ(evaluator.run(chain, document), "1001");
  EXPECT_EQ(evaluator.run(groups, document), "7");
}

// The left operand reads the root first. With the root cleared, the addition must end in an Eval
// error instead of following a null pointer.
TEST(ExpressionEval, RootAndCurrentNeedAValue) {
  Evaluator evaluator;
  auto expression = BsonExpression::parse("$.a + @.b");
  ASSERT_TRUE(expression.has_value());
  EvalContext context = evaluator.context_for(evaluator.value("{a: 1}"));
  context.root = nullptr;
  auto result = expression->expression.scalar()->eval(context);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), bson::DbErrorKind::Eval);
  EXPECT_EQ(result.error().debug_string(), "Eval(\"executing: Field is invalid here\")");
}

// Equality spans number types, so [1, 1.0, 'a', 1, 'a'] leaves 1 and 'a', with the first one seen
// being kept. A scalar array is a single key and keeps its inner duplicates. An error does not end
// the sequence: [1, 0, 2, 1] gives 10, the error and 5, and the second 10 is dropped.
TEST(ExpressionExecute, YieldsDistinctKeys) {
  const std::vector<EvalCase> cases = {
      {"$.tags[*]", "{tags: [1, 1.0, 'a', 1, 'a']}", "1 | 'a'"},
      {"$.missing", "{}", "null"},
      {"$.a", "{a: [1, 1]}", "[1,1]"},
      {"$.a / 0", "{a: 1}", "error: executing: divide by zero"},
      {"MAP($.n => 10 / @)", "{n: [1, 0, 2, 1]}", "10 | error: executing: divide by zero | 5"},
      {"ITEMS($.a)", "{a: [{x: 1}, {x: 1}, {x: 2}]}", "{x:1} | {x:2}"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.expression);
    Evaluator evaluator;
    const BsonValue document = evaluator.value(row.document);
    auto expression = BsonExpression::parse(row.expression);
    ASSERT_TRUE(expression.has_value());
    ValueArena arena;
    EXPECT_EQ(testing::drain(expression->execute(arena, document)), row.result);
  }
}

TEST(ExpressionExecute, StopsWhenNestedFormsAskForTooManySteps) {
  // Every MAP level multiplies the items by ten: 10^7 steps would be needed.
  std::string nested = "$.n[*]";
  // One level is there already and six are added, which makes the seven levels behind 10^7.
  for (int i = 0; i < 6; ++i) nested += ".$.n[*]";
  Evaluator evaluator;
  const BsonValue document = evaluator.value("{n: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]}");
  // Each form has to consume the whole inner sequence before it could give its first item: the
  // filter rejects everything, ARRAY gathers everything, and no element equals 10. The step limit
  // must therefore stop the work from inside.
  for (const std::string& text : {"FILTER(" + nested + " => false)", "ARRAY(" + nested + ")", nested + " ANY = 10"}) {
    SCOPED_TRACE(text);
    auto expression = BsonExpression::parse(text);
    ASSERT_TRUE(expression.has_value());
    ValueArena arena;
    auto first = expression->execute(arena, document).next();  // the storage engine stops at an error
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(testing::compact(*first), "error: executing: Expression takes too many steps");
  }
}

TEST(ExpressionExecute, CopiesAndJoinedTextCountAsSteps) {
  Evaluator evaluator;
  // A 6400-byte text: 101 steps for each copy or join.
  const BsonValue document = evaluator.value("{s: '" + std::string(6400, 'x') + "', n: [1, 2, 3, 4, 5]}");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ARRAY(MAP($.n => [$.s, $.s]))", "error: executing: Expression takes too many steps"},
      {"MAP($.n => { a: $.s, b: $.s })", "error: executing: Expression takes too many steps"},
      {"MAP($.n => $.s + $.s)", "error: executing: Expression takes too many steps"},
      {"ARRAY(MAP($.n => @ + 1))", "[2,3,4,5,6]"},
  };
  for (const auto& [text, first] : cases) {
    SCOPED_TRACE(text);
    auto expression = BsonExpression::parse(text);
    ASSERT_TRUE(expression.has_value());
    // The second argument is the step budget. One copy of the text costs 101 and fits in 150, but
    // the two copies in [$.s, $.s] come to 202. The row of small additions shows that ordinary
    // work stays below the same limit.
    ValueArena arena({}, 150);
    auto item = expression->execute(arena, document).next();
    ASSERT_TRUE(item.has_value());
    // The cut leaves the expected error whole, and keeps a failing row from printing thousands of
    // x characters.
    EXPECT_EQ(testing::compact(*item).substr(0, 60), first);
  }
}

// values_iter takes a value apart: a Binary gives its bytes as Int32 items, an empty array gives
// nothing, and null gives itself once.
TEST(ExpressionExecute, ValuesIterOfBinaryAndOthers) {
  Evaluator evaluator;
  const BsonValue bytes(bson::BsonBinary{1, 255});
  const EvalContext context = evaluator.context_for(bytes);
  EXPECT_EQ(testing::drain(values_iter(bytes, context)), "1 | 255");
  EXPECT_EQ(testing::drain(values_iter(BsonValue(bson::BsonArray{}), context)), "");
  EXPECT_EQ(testing::drain(values_iter(BsonValue(), context)), "null");

  // ITEMS over a path reads Binary bytes too, although its text says [*];
  // the parsed step [*] yields nothing for a Binary.
  BsonDocument document;
  document.insert("a", bytes);
  const BsonValue root(std::move(document));
  auto path = BsonExpression::parse("$.a");
  ASSERT_TRUE(path.has_value());
  // The conversion consumes the parsed path, hence the move. Its result behaves like ITEMS, so it
  // differs from the same text when parsed, as the two checks below show.
  BsonExpression converted = std::move(*path).to_sequence();
  EXPECT_EQ(evaluator.run(converted, root), "1 | 255");
  EXPECT_EQ(evaluator.run("$.a[*]", root), "");
}

// The mapped sequence is 8, error, 4, 2. After the first item both handles stand before the error,
// and moving one must leave the other where it is.
TEST(ValueSequence, SkipNthAndClone) {
  Evaluator evaluator;
  const BsonValue document = evaluator.value("{n: [1, 0, 2, 4]}");
  auto expression = BsonExpression::parse("MAP($.n => 8 / @)");
  ASSERT_TRUE(expression.has_value());
  const EvalContext context = evaluator.context_for(document);
  auto sequence = expression->expression.sequence()->eval(context);
  ASSERT_TRUE(sequence.has_value());

  auto first = sequence->next();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(testing::compact(*first), "8");
  // The copy has to be taken before the skip, since it starts from the current position. Counting
  // from zero, its remaining items are error, 4 and 2, so nth(2) gives 2 and uses up the sequence.
  ValueSequence copy = sequence->clone();
  sequence->skip(1);  // the error counts as one item
  EXPECT_EQ(testing::drain(std::move(*sequence)), "4 | 2");
  auto nth = copy.nth(2);
  ASSERT_TRUE(nth.has_value());
  EXPECT_EQ(testing::compact(*nth), "2");
  EXPECT_FALSE(copy.nth(0).has_value());
}

// Four threads evaluate one parsed expression into one arena. Each keeps 50 * 16 = 800 pointers
// while the others go on storing, so an arena that relocated its values would leave them dangling.
TEST(ValueArena, ValuesStayPutAcrossThreads) {
  auto expression = BsonExpression::parse("MAP($.n => @ * 2)");
  ASSERT_TRUE(expression.has_value());
  Evaluator evaluator;
  const BsonValue document = evaluator.value("{n: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16]}");
  ValueArena arena;
  std::vector<std::string> results(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < results.size(); ++t) {
    // The index is captured by copy because the loop changes it. The vector of results has its
    // full size beforehand, so each thread writes its own element without a lock.
    threads.emplace_back([&, t] {
      std::vector<const BsonValue*> kept;
      for (int round = 0; round < 50; ++round) {
        auto keys = expression->execute(arena, document);
        while (auto key = keys.next()) kept.push_back(**key);
      }
      // Every value stored earlier is still intact.
      std::string out;
      for (std::size_t i = 0; i < 16; ++i) out += testing::compact(*kept[kept.size() - 16 + i]) + " ";
      for (std::size_t i = 0; i < kept.size(); ++i) {
        // Position i belongs to input i % 16 + 1, which was doubled: i = 17 is the second item of
        // the second round and must be 4. A mismatch replaces the text, so the comparison after
        // the joins fails.
        if (*kept[i]->as_int32() != static_cast<std::int32_t>((i % 16 + 1) * 2)) out = "moved";
      }
      results[t] = out;
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& result : results) {
    EXPECT_EQ(result, "2 4 6 8 10 12 14 16 18 20 22 24 26 28 30 32 ");
  }
}

}  // namespace
}  // namespace litedb::expression
