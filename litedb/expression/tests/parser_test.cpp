/*
 * Checks what parsing produces without evaluating it: the canonical source text, the type, the
 * scalar or sequence form, the recorded fields and flags, and the exact error messages. The
 * canonical text is parsed a second time to show that it is stable. Further tests cover the limits
 * on nesting, the conversions between scalar and sequence, and the debug text with its shared
 * evaluator after a clone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "litedb/expression/detail/parser.hpp"
#include "litedb/expression/expression.hpp"

namespace litedb::expression {
namespace {

using Type = BsonExpressionType;

// One parse with its canonical text. The type is that of the outermost node, which tells how
// operators were grouped: 10 - 2 + 3 is a Subtract, because the addition sits inside its right
// operand.
struct SourceCase {
  std::string text;
  std::string source;
  Type type;
  bool scalar;
};

// Canonical text drops spaces, writes keywords in upper case, puts $. before bare names and uses
// double quotes for strings. A space survives in 1- -2, because two adjacent minus signs would
// start a comment. A path step keeps the bracket form when its name could not be read back as a
// plain word, as with "a b" or "1a". Parsing stops after one complete expression and leaves the
// rest of the text alone, so "$.a $.b" gives $.a.
TEST(ExpressionParser, WritesCanonicalSources) {
  // Forms are adapted to where they stand. A scalar used where a sequence is needed gains [*] if
  // it is a path and is wrapped in ITEMS otherwise; a sequence used as a scalar argument, element
  // or field value is wrapped in ARRAY. Steps after a [*] move into a MAP, so $.items[*].price
  // becomes MAP($.items[*]=>@.price). The filter [2.0 = @] gets parentheses, as a leading 2 inside
  // brackets would read as an index.
  const std::vector<SourceCase> cases = {
      {"$._id", "$._id", Type::Path, true},
      {"$.Path", "$.Path", Type::Path, true},
      {"price", "$.price", Type::Path, true},
      {"$", "$", Type::Path, true},
      {"@", "@", Type::Path, true},
      {"@ name", "@", Type::Path, true},
      {"$ .a", "$", Type::Path, true},
      {"$.a .b", "$.a", Type::Path, true},
      {"$.a $.b", "$.a", Type::Path, true},
      {"$. a", "$.a", Type::Path, true},
      {"$.['abc']", "$.abc", Type::Path, true},
      {"$.['a b']", R"($.["a b"])", Type::Path, true},
      {R"($.['say "x"'])", R"($.["say \"x\""])", Type::Path, true},
      {"$.['$']", R"($.["$"])", Type::Path, true},
      {"$.['$1']", R"($.["$1"])", Type::Path, true},
      {"$.['$$1']", "$.$$1", Type::Path, true},
      {"$.['_']", "$._", Type::Path, true},
      {"$.['1a']", R"($.["1a"])", Type::Path, true},
      {"$.['\xC3\xA9t\xC3\xA9']", "$.\xC3\xA9t\xC3\xA9", Type::Path, true},
      {"$.a.b[0].c", "$.a.b[0].c", Type::Path, true},
      {"$.arr[ -1 ]", "$.arr[-1]", Type::Path, true},
      {"$.arr[007]", "$.arr[007]", Type::Path, true},
      {"$.arr[@0]", "$.arr[@0]", Type::Path, true},
      {"$.arr[ * ]", "$.arr[*]", Type::Path, false},
      {"$.arr[@.x > 1]", "$.arr[@.x>1]", Type::Path, false},
      {"$.arr[2.0 = @]", "$.arr[(2=@)]", Type::Path, false},
      {"$.items[*].price", "MAP($.items[*]=>@.price)", Type::Map, false},
      {"$.a[*].b[*]", "MAP($.a[*]=>@.b[*])", Type::Map, false},
      {"*", "*", Type::Source, false},
      {"*.name", "MAP(*=>@.name)", Type::Map, false},
      {"10 - 2 + 3", "10-2+3", Type::Subtract, true},
      {"( 1 + 2 )", "(1+2)", Type::Add, true},
      {"1 -2", "1-2", Type::Subtract, true},
      {"1 - -2", "1- -2", Type::Subtract, true},
      {"1 - -2.5", "1- -2.5", Type::Subtract, true},
      {"-2", "-2", Type::Int, true},
      {"$.a = 1", "$.a=1", Type::Equal, true},
      {"$.a = 1 = true", "$.a=1=true", Type::Equal, true},
      {"$.x in [1, 2]", "$.x IN [1,2]", Type::In, true},
      {"$.a any = 1", "$.a[*] ANY=1", Type::Equal, true},
      {"$.a[*] ALL > 0", "$.a[*] ALL>0", Type::GreaterThan, true},
      {"$.a ANY > 1", "$.a[*] ANY>1", Type::GreaterThan, true},
      {"$.a any>1", "$.a[*] ANY>1", Type::GreaterThan, true},
      {"1 ANY IN [1]", "ITEMS(1) ANY IN [1]", Type::In, true},
      {"($.a) ALL > 1", "ITEMS(($.a)) ALL>1", Type::GreaterThan, true},
      {"MAP(($.a) => @)", "MAP(ITEMS(($.a))=>@)", Type::Map, false},
      {"$.a all between 1 and 2", "$.a[*] ALL BETWEEN 1 AND 2", Type::Between, true},
      {"$.n between 1 and 9", "$.n BETWEEN 1 AND 9", Type::Between, true},
      {"x BETWEEN 1 AND 2 + 3", "$.x BETWEEN 1 AND 2+3", Type::Between, true},
      {"x BETWEEN 1 AND 2 ANY BETWEEN 3 AND 4", "ITEMS($.x BETWEEN 1 AND 2) ANY BETWEEN 3 AND 4", Type::Between, true},
      {"1 = 1 AND 2 > 1 OR false", "1=1 AND 2>1 OR false", Type::Or, true},
      {"true and $.x", "true AND $.x", Type::And, true},
      {"1.0", "1", Type::Double, true},
      {"1.50", "1.5", Type::Double, true},
      {"1.", "1", Type::Double, true},
      {"1e18", "1000000000000000000", Type::Double, true},
      {"1e20", "100000000000000000000.0", Type::Double, true},
      {"-1e19", "-10000000000000000000.0", Type::Double, true},
      {"1e-7", "0.0000001", Type::Double, true},
      {"-2.5", "-2.5", Type::Double, true},
      {"-0.0", "-0", Type::Double, true},
      {"1e400", "1" + std::string(309, '0') + ".0", Type::Double, true},
      {"0.001e309", "1" + std::string(306, '0') + ".0", Type::Double, true},
      {"1e23", "1" + std::string(23, '0') + ".0", Type::Double, true},
      {"-1.5e300", "-15" + std::string(299, '0') + ".0", Type::Double, true},
      {"4611686018427387904.0", "4611686018427388000", Type::Double, true},
      {"9007199254740993.0", "9007199254740992", Type::Double, true},
      {"1000e-400", "0", Type::Double, true},
      {"-1e-400", "-0", Type::Double, true},
      {"5e-324", "0." + std::string(323, '0') + "5", Type::Double, true},
      {"-1e400", "-1" + std::string(309, '0') + ".0", Type::Double, true},
      {"007", "7", Type::Int, true},
      {"-0", "0", Type::Int, true},
      {"TRUE", "true", Type::Boolean, true},
      {"False", "false", Type::Boolean, true},
      {"Null", "null", Type::Null, true},
      {R"('say "hi"')", R"("say \"hi\"")", Type::String, true},
      {R"('a\\b')", R"("a\\b")", Type::String, true},
      {R"('a\u0000')", R"("a\u0000")", Type::String, true},
      {"'it''s'", R"("it")", Type::String, true},
      {"[1, [2, 3]]", "[1,[2,3]]", Type::Array, true},
      {"[ 1, 2, $.x ]", "[1,2,$.x]", Type::Array, true},
      {"[$.a[*]]", "[ARRAY($.a[*])]", Type::Array, true},
      {"[]", "[]", Type::Array, true},
      {"@name", "@name", Type::Parameter, true},
      {"@0", "@0", Type::Parameter, true},
      {"@1x", "@1", Type::Parameter, true},
      {"ITEMS( $.a )", "ITEMS($.a)", Type::Call, false},
      {"ARRAY($.a[*])", "ARRAY($.a[*])", Type::Call, true},
      {"IIF($.a[*], 1, 2)", "IIF(ARRAY($.a[*]),1,2)", Type::Call, true},
      {"MAP($.items => @.price)", "MAP($.items[*]=>@.price)", Type::Map, false},
      {"map($.n => @)", "MAP($.n[*]=>@)", Type::Map, false},
      {"MAP(1 => @)", "MAP(ITEMS(1)=>@)", Type::Map, false},
      {"SORT($.a => @, -1)", "SORT($.a[*]=>@,-1)", Type::Sort, false},
      {"Filter(* => $.x > 1)", "FILTER(*=>$.x>1)", Type::Filter, false},
      {"{ a : 1 , b : $.c }", "{a:1,b:$.c}", Type::Document, true},
      {"{ Path }", "{Path:$.Path}", Type::Document, true},
      {"{ 'first name': 1 }", R"({"first name":1})", Type::Document, true},
      {"{ 1: true }", R"({"1":true})", Type::Document, true},
      {"{ 'x y' }", R"({"x y":$.["x y"]})", Type::Document, true},
      {"{ a: $.list[*] }", "{a:ARRAY($.list[*])}", Type::Document, true},
      {"{}", "{}", Type::Document, true},
      {"-- note\n$.a", "$.a", Type::Path, true},
  };
  // Doubles are written without an exponent. A whole value small enough to read back as an integer
  // loses its fraction, so 1e18 ends in plain zeros, while 1e20 gets ".0" because its digits would
  // be refused as an integer. Infinity is written as 1 with 309 zeros, a number too large for a
  // double, which therefore parses to infinity again.
  for (const auto& row : cases) {
    SCOPED_TRACE(row.text);
    auto expression = BsonExpression::parse(row.text);
    // Must hold before the expression is read; the message of a failed parse goes into the output.
    ASSERT_TRUE(expression.has_value()) << expression.error().message();
    EXPECT_EQ(expression->source, row.source);
    EXPECT_EQ(expression->type, row.type);
    EXPECT_EQ(expression->is_scalar(), row.scalar);
    // The canonical text is a fixed point of parsing; only the Double -0 comes
    // back as the Int 0, since a whole double is written without a fraction.
    auto again = BsonExpression::parse(expression->source);
    // The second round compares the text and not the type: 1.0 is a Double, but its canonical text
    // 1 reads back as an Int.
    ASSERT_TRUE(again.has_value()) << again.error().message();
    EXPECT_EQ(again->source, row.source == "-0" ? "0" : expression->source);
  }
}

// The fields are expected in order of first use, as the row with "a" before "$" shows.
struct FieldsCase {
  std::string text;
  std::vector<std::string> fields;
  bool immutable;
  bool use_source;
};

// The fields name what an expression reads from the root, and just the first step counts:
// $.a.b[0].c records a. Using the whole root, or the source through *, records "$". Names match
// without case and keep their first spelling, so $.a + $.B + $.A gives a and B. Inside a MAP over
// $.items a bare name belongs to the item and is not recorded, but over * the item is a whole
// document and the name counts. A parameter anywhere clears is_immutable, since the result then
// depends on more than the document.
TEST(ExpressionParser, RecordsFieldsAndFlags) {
  const std::vector<FieldsCase> cases = {
      {"$.a.b[0].c", {"a"}, true, false},
      {"$", {"$"}, true, false},
      {"@.price", {}, true, false},
      {"price", {"price"}, true, false},
      {"*", {"$"}, true, true},
      {"*.name", {"$", "name"}, true, true},
      {"MAP(* => name)", {"$", "name"}, true, true},
      {"MAP($.items => name)", {"items"}, true, false},
      {"$.['first name']", {"first name"}, true, false},
      {"$.a + $.B + $.A", {"a", "B"}, true, false},
      {"$.arr[@.x > $.limit]", {"arr", "limit"}, true, false},
      {"{ Path, b: $.c }", {"Path", "c"}, true, false},
      {"@p", {}, false, false},
      {"$.arr[@p]", {"arr"}, false, false},
      {"1 + @p", {}, false, false},
      {"IIF(@p, $.a, *)", {"a", "$"}, false, true},
      {"SORT($.a => @, @order)", {"a"}, false, false},
      {"1", {}, true, false},
      {"{}", {}, true, false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.text);
    auto expression = BsonExpression::parse(row.text);
    ASSERT_TRUE(expression.has_value()) << expression.error().message();
    // Copied into a vector so that the comparison covers the order as well as the names.
    std::vector<std::string> fields(expression->fields.begin(), expression->fields.end());
    EXPECT_EQ(fields, row.fields);
    EXPECT_EQ(expression->is_immutable, row.immutable);
    EXPECT_EQ(expression->use_source, row.use_source);
  }
}

// The messages are compared in full, so their wording is fixed here along with the token at which
// parsing stopped. A minus sign belongs to a number only when it touches the digits: -2 parses,
// and "- 2" does not. The digits are checked before the sign is applied, so -9223372036854775808
// is refused with a message that shows the number without its sign. Array indexes follow the same
// rule with the narrower Int32 range.
TEST(ExpressionParser, ReportsErrors) {
  // Operators that need one value refuse a sequence and name the side, the operator and the
  // offending source. The bounds of a BETWEEN form a pair and not a value, so they cannot become
  // the left side of a following ANY. ITEMS is matched with its case, unlike MAP and FILTER, which
  // the canonical table accepts in lower or mixed case.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "unexpected token: not a expression: "},
      {"   ", "unexpected token: not a expression: "},
      {"- 2", "unexpected token: not a expression: -"},
      {"+2", "unexpected token: not a expression: +"},
      {"-x", "unexpected token: not a expression: -"},
      {"a == b", "unexpected token: not a expression: ="},
      {"9223372036854775808", "unexpected token: invalid int: 9223372036854775808"},
      {"-9223372036854775808", "unexpected token: invalid int: 9223372036854775808"},
      {"1e", "unexpected token: invalid float: 1e"},
      {"1e+", "unexpected token: invalid float: 1e+"},
      {"[1,]", "unexpected token: not a expression: ]"},
      {"[1", "unexpected token: unexpected eof: ["},
      {"[1 2]", "unexpected token: expected one of [Comma, CloseBracket]: 2"},
      {"(1", "unexpected token: expected one of [CloseParenthesis]: "},
      {"(1 'x'", "unexpected token: expected one of [CloseParenthesis]: \"x\""},
      {"$.a ANY foo", "unexpected token: Expected valid operand: foo"},
      {"$.a ANY AND true", "unexpected token: Expected valid operand: AND"},
      {"$.a all + 1", "unexpected token: Expected valid operand: +"},
      {"$.a LIKE 'x%'", "Unsupported expression: operator LIKE is unsupported"},
      {"$.a any like 'x'", "Unsupported expression: operator ANY LIKE is unsupported"},
      {"1 BETWEEN 2 3", "unexpected token: expected AND: 3"},
      {"1 BETWEEN $.a[*] AND 3",
       "Scalar expression is expected, but sequence is provided at right hand of BETWEEN (`$.a[*]`)"},
      {"1 BETWEEN 0 AND $.a[*]",
       "Scalar expression is expected, but sequence is provided at right hand of BETWEEN (`$.a[*]`)"},
      {"$.a[*] = 1", "Scalar expression is expected, but sequence is provided at left hand of = (`$.a[*]`)"},
      {"1 = $.a[*]", "Scalar expression is expected, but sequence is provided at right hand of = (`$.a[*]`)"},
      {"$.a ANY= $.b[*]", "Scalar expression is expected, but sequence is provided at right hand of ANY= (`$.b[*]`)"},
      {"$.a[*] AND true", "Scalar expression is expected, but sequence is provided at left hand of AND (`$.a[*]`)"},
      {"$.x ALL BETWEEN 1 AND 2 ANY BETWEEN 3 AND 4",
       "Unsupported expression: the bounds of BETWEEN (`1 AND 2`) cannot be the left hand of ANY BETWEEN"},
      {"$.x ALL BETWEEN 1 AND 2 + 5 ANY IN [1]",
       "Unsupported expression: the bounds of BETWEEN (`1 AND 2+5`) cannot be the left hand of ANY IN"},
      {"items($.a)", "Bad invocation of ITEMS"},
      {"Items($.a)", "Bad invocation of ITEMS"},
      {"ITEMS($.a, 1)", "Bad invocation of ITEMS"},
      {"ITEMS()", "Bad invocation of ITEMS"},
      {"IIF(true, 1)", "Bad invocation of IIF"},
      {"FOO(1)", "Bad invocation of FOO"},
      {"SORT($.n => @, 1, 2)", "Bad invocation of SORT"},
      {"SORT($.n => @, $.a[*])", "Bad invocation of SORT"},
      {"MAP($.n => @, 1)", "Bad invocation of MAP"},
      {"FILTER($.n => @, 1)", "Bad invocation of FILTER"},
      {"ITEMS(", "unexpected token: unexpected eof: ("},
      {"ITEMS($.a 1)", "unexpected token: expected one of [Comma, CloseParenthesis]: 1"},
      {"MAP($.n @)", "unexpected token: expected one of [Equals]: @"},
      {"MAP($.n = @)", "unexpected token: expected one of [Greater]: @"},
      {"MAP($.n => @ 1)", "unexpected token: expected one of [Comma]: 1"},
      {"SORT($.n => @, 1", "unexpected token: expected one of [CloseParenthesis]: "},
      {"$.arr[2147483648]", "unexpected token: invalid int: 2147483648"},
      {"$.arr[-2147483648]", "unexpected token: invalid int: 2147483648"},
      {"$.arr[-x]", "unexpected token: expected one of [Int]: x"},
      {"$.arr[1", "unexpected token: expected one of [CloseBracket]: "},
      {"$.arr[*", "unexpected token: expected one of [CloseBracket]: "},
      {"$.arr[@.x > 1", "unexpected token: expected one of [CloseBracket]: "},
      {"$.['a'", "unexpected token: expected one of [CloseBracket]: "},
      {"$.[1]", "unexpected token: expected one of [String]: 1"},
      {"{ a: 1, }", "unexpected token: expected one of [Word, Int]: }"},
      {"{ 'a': 1 'b' }", "unexpected token: expected one of [Comma, CloseBrace]: \"b\""},
      {"{ a: 1", "unexpected token: expected one of [Comma, CloseBrace]: "},
      {"{ a: 1,", "unexpected token: unexpected eof: ,"},
      {"{ '\\u0000': 1 }", "Key contains null char, which is disallowed for bson"},
      {"{ 'a\\uD800b' }", "Key contains null char, which is disallowed for bson"},
      {"'\xFF'", "expression text is not valid UTF-8"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    auto expression = BsonExpression::parse(text);
    // If the text parses after all, its canonical source shows what it was taken for.
    ASSERT_FALSE(expression.has_value()) << expression->source;
    EXPECT_EQ(expression.error().message(), message);
  }
}

// Input of hostile size must end in an error and not exhaust the stack. Brackets nest in the text,
// but a flat chain is a risk as well: every further operator or path step adds a level to the
// tree, which later code may walk recursively.
TEST(ExpressionParser, BoundsNestingAndHeight) {
  const std::string deep_groups = std::string(100000, '(') + "1" + std::string(100000, ')');
  const std::string deep_arrays = std::string(100000, '[') + "1" + std::string(100000, ']');
  // Built in a lambda so that the finished text can be const: 20000 openings, one value and as
  // many closings.
  const std::string deep_documents = [] {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "{a:";
    return text + "1" + std::string(20000, '}');
  }();
  std::string long_chain = "1";
  for (int i = 0; i < 5000; ++i) long_chain += "+1";
  std::string alternating = "1";
  // Starts with *1 and then switches between +1 and *1, so that the limit also has to hold across
  // two precedence levels.
  for (int i = 0; i < 50000; ++i) alternating += i % 2 == 0 ? "*1" : "+1";
  std::string long_path = "$";
  for (int i = 0; i < 5000; ++i) long_path += ".a";
  std::string deep_maps = "$.a";
  // Each [*] opens another MAP, so the depth comes from nested maps and not from brackets inside
  // brackets.
  for (int i = 0; i < 5000; ++i) deep_maps += "[*].a";

  // Pointers spare a second copy of texts that run to many thousand characters.
  const std::vector<const std::string*> texts = {&deep_groups, &deep_arrays, &deep_documents, &long_chain,
                                                 &alternating, &long_path,   &deep_maps};
  for (const std::string* text : texts) {
    SCOPED_TRACE(text->substr(0, 20));
    auto expression = BsonExpression::parse(*text);
    ASSERT_FALSE(expression.has_value());
    // Looks for the phrase alone, because the exact message may differ between the kinds of
    // nesting.
    EXPECT_NE(expression.error().message().find("nested too deeply"), std::string::npos)
        << expression.error().message();
  }

  // Nesting within the limits still parses.
  const std::string fine = std::string(200, '(') + "1" + std::string(200, ')');
  // Together with the failing cases this brackets the limit from both sides: 200 groups and 500
  // additions must remain usable, 100000 groups and 5000 additions must not.
  EXPECT_TRUE(BsonExpression::parse(fine).has_value());
  std::string chain = "1";
  for (int i = 0; i < 500; ++i) chain += "+1";
  EXPECT_TRUE(BsonExpression::parse(chain).has_value());
}

// The conversions consume the expression they are called on, so each one starts from a fresh
// parse. A path becomes a sequence by gaining [*] and remains a Path, while another scalar is
// wrapped in an ITEMS call.
TEST(ExpressionParser, ConversionsBetweenForms) {
  auto path = BsonExpression::parse("$.a");
  ASSERT_TRUE(path.has_value());
  BsonExpression sequence = std::move(*path).to_sequence();
  EXPECT_EQ(sequence.source, "$.a[*]");
  EXPECT_EQ(sequence.type, Type::Path);
  EXPECT_FALSE(sequence.is_scalar());

  auto number = BsonExpression::parse("1");
  ASSERT_TRUE(number.has_value());
  BsonExpression items = std::move(*number).to_sequence();
  EXPECT_EQ(items.source, "ITEMS(1)");
  EXPECT_EQ(items.type, Type::Call);

  auto all = BsonExpression::parse("$.a[*]");
  ASSERT_TRUE(all.has_value());
  BsonExpression array = std::move(*all).to_scalar();
  EXPECT_EQ(array.source, "ARRAY($.a[*])");
  EXPECT_EQ(array.type, Type::Call);
  EXPECT_TRUE(array.is_scalar());
  // The wrapper takes over the fields of what it wraps; otherwise the array would seem to read
  // nothing from the document.
  EXPECT_EQ(std::vector<std::string>(array.fields.begin(), array.fields.end()), std::vector<std::string>{"a"});
}

// Operands are printed in full inside left and right, with their own fields and flags, and the
// evaluator appears as a placeholder. This makes the text a handy comparison for the clone below,
// which must match in all printed parts.
TEST(ExpressionParser, DebugTextListsEveryField) {
  auto expression = BsonExpression::parse("$.a + 1");
  ASSERT_TRUE(expression.has_value());
  EXPECT_EQ(expression->fmt_debug(),
            "BsonExpression { type: Add, is_immutable: true, use_source: false, fields: {\"a\"}, "
            "left: Some(BsonExpression { type: Path, is_immutable: true, use_source: false, fields: {\"a\"}, "
            "left: None, right: None, source: \"$.a\", expression: Scalar(_) }), "
            "right: Some(BsonExpression { type: Int, is_immutable: true, use_source: false, fields: {}, "
            "left: None, right: None, source: \"1\", expression: Scalar(_) }), "
            "source: \"$.a+1\", expression: Scalar(_) }");
  BsonExpression copy = expression->clone();
  EXPECT_EQ(copy.fmt_debug(), expression->fmt_debug());
  EXPECT_EQ(copy.expression.scalar(), expression->expression.scalar());  // the evaluator is shared
}

}  // namespace
}  // namespace litedb::expression
