/*
 * Compares a JSON reader with tables of inputs and their exact outcomes: decoded values, error
 * wording, paths, and line and column numbers. One reader can pass over a value, build it as a
 * Boost.JSON value, read it as a typed scalar, or step through objects and arrays by key and
 * element. It holds a position and a path that move as it reads, so independent checks start from
 * a fresh reader. Where a result can be checked independently, Boost.JSON or `std::from_chars`
 * supplies the expected value. The rest covers duplicate keys, nesting depth and the conversion to
 * I/O errors.
 */
#include "core/json/reader.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "core/json/writer.hpp"

namespace brumo_vpm::json {
namespace {

// Turns a result into text that can be compared in one expectation. A success becomes `<ok>`, so a
// read that should have failed shows up as a plain mismatch and `error()` is not called on a
// result that holds a value.
template <class T>
std::string error_text(const Result<T>& result) {
  return result ? std::string("<ok>") : result.error().to_string();
}

// `error` holds the message and position without the path, because the tables using this type
// compare with `message_with_position()`.
struct SyntaxCase {
  std::string_view input;
  std::string_view error;
};

// Malformed input fails the same way whether the value is skipped or kept.
TEST(ReaderSyntax, ErrorsAndPositions) {
  const SyntaxCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\n\n", "EOF while parsing a value at line 3 column 0"},
      {" \t\r\n ", "EOF while parsing a value at line 2 column 1"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1\n \"b\":2}", "expected `,` or `}` at line 2 column 2"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"[,1]", "expected value at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1.5e309]", "number out of range at line 1 column 9"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\udc00\"", "lone trailing surrogate in hex escape at line 1 column 7"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xc3\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xe2\x82", "EOF while parsing a string at line 1 column 3"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.input));
    // Reading moves the reader, so the second check below needs a new one over the same text.
    Reader skipping(row.input);
    auto skipped = skipping.skip_value();
    // `error()` may be called only on a failed result, hence ASSERT here and not EXPECT. A row
    // that unexpectedly passes ends the whole test, and later rows are not run.
    ASSERT_FALSE(skipped);
    EXPECT_EQ(skipped.error().message_with_position(), row.error);
    Reader keeping(row.input);
    auto kept = keeping.read_value();
    ASSERT_FALSE(kept);
    // The built value would put a path before some of these errors, such as `[0]` for
    // `[-1.5e309]`. Comparing without the path lets one expected text serve both ways of reading.
    EXPECT_EQ(kept.error().message_with_position(), row.error);
  }
}

// Covers the accepted side of the same grammar. `1e-400` is too small for a double yet passes,
// since it rounds to zero, whereas `1e400` above is an error.
TEST(ReaderSyntax, WellFormedValuesPass) {
  const std::string_view inputs[] = {
      "0",
      "-0",
      "1.5e-3",
      "1E+2",
      "true",
      "false",
      "null",
      "\"\"",
      "[]",
      "{}",
      "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00\"",
      "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"",
      " {\"a\" : [1, {\"b\":null}], \"c\":\"d\"} ",
      "1e-400",
  };
  for (auto input : inputs) {
    SCOPED_TRACE(std::string(input));
    Reader skipping(input);
    EXPECT_TRUE(skipping.skip_value());
    // Shows that the skip consumed the complete value: had it stopped inside `1E+2`, the remaining
    // bytes would be reported here as trailing characters. Blanks after the value are allowed, as
    // in the row that ends with one.
    EXPECT_TRUE(skipping.finish());
    Reader keeping(input);
    EXPECT_TRUE(keeping.read_value());
  }
}

// Laid-out text: the reader guesses that the items of a container are
// indented like the one before; every way the guess can be wrong must still
// read as the library reads it, and fail at the same place.
TEST(ReaderSyntax, LaidOutItemsIndentedAnyWay) {
  // A last line of 49 bytes: 8 for the key, colon, blank and opening quote, 40 for the filler, 1
  // for the closing quote. It keeps the lines under test further from the end of the input than
  // the 32 blanks the guess covers.
  const std::string pad = "\"pad\": \"" + std::string(40, 'x') + "\"";
  // `pad.substr(7)` drops the key, the colon and the blank, leaving just the quoted string,
  // because an array element has no key.
  const std::string well_formed[] = {
      "{\n    \"a\": 1,\n    \"b\": [\n      2,\n      3\n    ],\n    " + pad + "\n}",
      // One blank more, one less, a tab among the blanks, a CR before the LF.
      "{\n    \"a\": 1,\n     \"b\": 2,\n   \"c\": 3,\n  \t \"d\": 4,\r\n    " + pad + "\n}",
      // Deeper than the guess looks (more than 32 blanks), and no blank at all.
      "[\n" + std::string(40, ' ') + "1,\n" + std::string(40, ' ') + "2,\n3,\n  " + pad.substr(7) + "\n]",
      // An empty line, then a line feed inside the indentation.
      "{\n  \"a\": 1,\n\n  \"b\": 2,\n \n  \"c\": 3,\n  " + pad + "}",
  };
  // The fixed rows are copied into a vector so that text produced by the writer can be added and
  // run through the same loop.
  std::vector<std::string> texts(std::begin(well_formed), std::end(well_formed));
  // As the writer lays text out, with CR LF line breaks and without.
  const auto nested = boost::json::parse(
      R"({"a":{"b":[{"c":1,"d":[2,3]},{"e":{}}],"f":"g"},"h":[[],[{"i":null}]],"p":")" + std::string(40, 'x') + "\"}");
  texts.push_back(write(nested, Layout::Pretty));
  texts.push_back(write(nested, Layout::PrettyLf));
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    auto kept = Reader(text).read_value();
    ASSERT_TRUE(kept) << kept.error().to_string();
    // Comparing serialized text also checks the order of the members, which equality of two
    // Boost.JSON objects ignores.
    EXPECT_EQ(boost::json::serialize(*kept), boost::json::serialize(boost::json::parse(text)));
    Reader skipping(text);
    EXPECT_TRUE(skipping.skip_value());
    EXPECT_TRUE(skipping.finish());
  }
  // The reported columns must come from the real bytes, not from the guessed indentation. In the
  // last row the line before has four blanks and this one three, so a guess of four lands on the
  // first `b` at column 5. The key really starts at column 4, and the error belongs to the `2` at
  // column 9.
  const SyntaxCase malformed[] = {
      // Where the guess lands: a control character, a comma, the closing brace.
      {"{\n    \"a\": 1,\n    \x01\"b\": 2,\n    \"pad\": \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"}",
       "key must be a string at line 3 column 5"},
      {"[\n    1,\n    ,\n    \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"]",
       "expected value at line 3 column 5"},
      {"{\n    \"a\": 1,\n    }\n                                                ",
       "trailing comma at line 3 column 5"},
      // A control character where the closing bracket's line is guessed to end.
      {"{\n  \"a\": [\n    1\n  \x01],\n  \"pad\": \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"}",
       "expected `,` or `]` at line 4 column 3"},
      // One blank short: the guess would land inside the key.
      {"{\n    \"a\": 1,\n   \"bb\" 2,\n    \"pad\": \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"}",
       "expected `:` at line 3 column 9"},
  };
  for (const auto& row : malformed) {
    SCOPED_TRACE(std::string(row.input));
    // The reader is a temporary and is gone before the error is examined, so the error has to
    // carry its own text and position.
    auto skipped = Reader(row.input).skip_value();
    ASSERT_FALSE(skipped);
    EXPECT_EQ(skipped.error().message_with_position(), row.error);
    auto kept = Reader(row.input).read_value();
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error().message_with_position(), row.error);
  }
}

// `skip_value` stops after `{}` and succeeds although the rest is broken. `finish` then passes the
// blank and reports the first other byte, column 4, without parsing it; otherwise the unfinished
// object would give an end-of-input error.
TEST(ReaderSyntax, TextAfterTheValueIsOnlyExaminedByFinish) {
  Reader r("{} {\"x\"");
  ASSERT_TRUE(r.skip_value());
  EXPECT_EQ(error_text(r.finish()), "trailing characters at line 1 column 4");
}

// `error` is the complete text from `to_string()`, with `X` standing where a caller names the type
// it wanted.
struct DescribeCase {
  std::string_view input;
  std::string_view error;
};

// An integer is worded as such while it fits 64 bits, signed or unsigned. 18446744073709551615 is
// the largest, and one more is worded as floating point. `-0` is floating point too, since an
// integer cannot hold the sign of zero. Floating point is written without an exponent and with a
// decimal part, so `1e3` becomes `1000.0`.
TEST(ReaderDescribe, TypeErrorsWordTheFoundValue) {
  const DescribeCase cases[] = {
      {"5", "invalid type: integer `5`, expected X at line 1 column 1"},
      {"-5", "invalid type: integer `-5`, expected X at line 1 column 2"},
      {"18446744073709551615", "invalid type: integer `18446744073709551615`, expected X at line 1 column 20"},
      {"18446744073709551616", "invalid type: floating point `18446744073709552000.0`, expected X at line 1 column 20"},
      {"-9223372036854775809", "invalid type: floating point `-9223372036854776000.0`, expected X at line 1 column 20"},
      {"1e3", "invalid type: floating point `1000.0`, expected X at line 1 column 3"},
      {"1.5", "invalid type: floating point `1.5`, expected X at line 1 column 3"},
      {"1e-7", "invalid type: floating point `0.0000001`, expected X at line 1 column 4"},
      {"-0", "invalid type: floating point `-0.0`, expected X at line 1 column 2"},
      {"1e21", "invalid type: floating point `1000000000000000000000.0`, expected X at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected X at line 1 column 4"},
      {"false", "invalid type: boolean `false`, expected X at line 1 column 5"},
      {"null", "invalid type: null, expected X at line 1 column 4"},
      {"\n [1]", "invalid type: sequence, expected X at line 2 column 1"},
      {"{\"a\":1}", "invalid type: map, expected X at line 1 column 0"},
      {"\"a\\\"b\\\\\"", "invalid type: string \"a\\\"b\\\\\", expected X at line 1 column 8"},
      {"\"\\t\\r\\n\\u0000\\u0001\\u007f\"",
       "invalid type: string \"\\t\\r\\n\\0\\u{1}\\u{7f}\", expected X at line 1 column 26"},
      // A combining mark, a format character and a no-break space are escaped; é and 😀 are not.
      {"\"e\\u0301\\u200b\\u00a0\xc3\xa9\xf0\x9f\x98\x80'\"",
       "invalid type: string \"e\\u{301}\\u{200b}\\u{a0}\xc3\xa9\xf0\x9f\x98\x80'\", expected X at line 1 column 28"},
      {"\"\\ud83d\\ude00\"", "invalid type: string \"\xf0\x9f\x98\x80\", expected X at line 1 column 14"},
      {"tr", "EOF while parsing a value at line 1 column 2"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.input));
    Reader r(row.input);
    // `type_error` is called with the reader standing before the value, and reads it to find the
    // words. Scalars are reported at their last byte. Arrays and maps are not entered, so the
    // column is that of the byte before the bracket: 0 for a map that opens the text. If the
    // scalar itself is malformed, as in `tr`, the syntax error is returned instead.
    EXPECT_EQ(r.type_error("X").to_string(), row.error);
  }
}

TEST(ReaderDescribe, KeptValuesUseTheReaderWords) {
  // Covers the kinds a built value can have. 5 is stored as signed and 18446744073709551615 as
  // unsigned, yet both are worded as an integer.
  auto value = boost::json::parse(R"([null, true, 5, -5, 18446744073709551615, 1.0, "x\"", [], {}])");
  std::vector<std::string> words;
  for (auto& element : value.as_array()) words.push_back(describe(element));
  EXPECT_EQ(words, (std::vector<std::string>{"null", "boolean `true`", "integer `5`", "integer `-5`",
                                             "integer `18446744073709551615`", "floating point `1.0`",
                                             "string \"x\\\"\"", "sequence", "map"}));
  // The second argument replaces the word used for null, for messages that call it something else.
  EXPECT_EQ(describe(nullptr, "unit value"), "unit value");
}

TEST(ReaderScalars, ReadersAcceptTheirTypeAndWordTheOthers) {
  {
    // The blank before the string is skipped, and the escape `\n` arrives as a real line feed.
    Reader r(" \"a\\nb\" ");
    auto s = r.read_string();
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, "a\nb");
  }
  EXPECT_EQ(error_text(Reader("5").read_str()), "invalid type: integer `5`, expected a string at line 1 column 1");
  // Text that spells a boolean is still a string; nothing is converted.
  EXPECT_EQ(error_text(Reader("\"true\"").read_bool()),
            "invalid type: string \"true\", expected a boolean at line 1 column 6");
  EXPECT_EQ(error_text(Reader("null").read_bool()), "invalid type: null, expected a boolean at line 1 column 4");
  auto b = Reader("false").read_bool();
  ASSERT_TRUE(b);
  // Success and value are separate: `b` tests true because the read worked, while `*b` is the
  // boolean that was read.
  EXPECT_FALSE(*b);
}

// `is_signed` selects `read_i64` or `read_u64`. Values and errors share one text column, so a
// single comparison covers both.
struct IntegerCase {
  std::string_view input;
  bool is_signed;
  std::string_view outcome;  // the value, or the error
};

TEST(ReaderScalars, IntegerRanges) {
  // The wording depends on whether the number is an integer at all. 9223372036854775808 is one
  // past the signed maximum but fits unsigned, so it is an invalid value for i64.
  // -9223372036854775809 fits neither, has already become floating point, and is an invalid type.
  // `1.0` and `1e2` are refused although they are whole numbers.
  const IntegerCase cases[] = {
      {"9223372036854775807", true, "9223372036854775807"},
      {"-9223372036854775808", true, "-9223372036854775808"},
      {"-5", true, "-5"},
      {"9223372036854775808", true, "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
      {"-9223372036854775809", true,
       "invalid type: floating point `-9223372036854776000.0`, expected i64 at line 1 column 20"},
      {"1.0", true, "invalid type: floating point `1.0`, expected i64 at line 1 column 3"},
      {"1e2", true, "invalid type: floating point `100.0`, expected i64 at line 1 column 3"},
      {"\"1\"", true, "invalid type: string \"1\", expected i64 at line 1 column 3"},
      {"18446744073709551615", false, "18446744073709551615"},
      {"0", false, "0"},
      {"-1", false, "invalid value: integer `-1`, expected u64 at line 1 column 2"},
      {"-0", false, "invalid type: floating point `-0.0`, expected u64 at line 1 column 2"},
      {"18446744073709551616", false,
       "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 20"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.input));
    Reader r(row.input);
    std::string outcome;
    if (row.is_signed) {
      auto n = r.read_i64();
      outcome = n ? std::to_string(*n) : n.error().to_string();
    } else {
      auto n = r.read_u64();
      outcome = n ? std::to_string(*n) : n.error().to_string();
    }
    EXPECT_EQ(outcome, row.outcome);
  }
}

// The range is judged on the complete number, not on its exponent alone. `0.00000000001e400` is
// 1e389 and too large, even with its leading zeros; `100000000000e-400` is 1e-389 and rounds to
// zero, even with its extra digits.
TEST(ReaderScalars, FloatsAtTheEdgesOfTheDoubleRange) {
  auto tiny = Reader("-1e-400").read_f64();
  ASSERT_TRUE(tiny);
  EXPECT_EQ(*tiny, 0.0);
  // Negative and positive zero compare equal, so the expectation above would pass with the sign
  // lost.
  EXPECT_TRUE(std::signbit(*tiny));
  auto largest = Reader("1.7976931348623157e308").read_f64();
  ASSERT_TRUE(largest);
  EXPECT_EQ(*largest, 1.7976931348623157e308);
  EXPECT_EQ(error_text(Reader("0.00000000001e400").read_f64()), "number out of range at line 1 column 17");
  auto small_enough = Reader("100000000000e-400").read_f64();
  ASSERT_TRUE(small_enough);
  EXPECT_EQ(*small_enough, 0.0);
  // A zero stays zero however large its exponent.
  auto zero = Reader("0.0e1551").read_f64();
  ASSERT_TRUE(zero);
  EXPECT_EQ(*zero, 0.0);
}

// For example, 9007199254740993 is 2^53 + 1 and lies halfway between two doubles; rounding to even
// gives 9007199254740992. `1234567890.123456789` has 19 digits and the row after it 20, one on
// either side of that edge.
TEST(ReaderScalars, DecimalsRoundAsTheStandardConversion) {
  // Plain decimals take a shorter way than the general conversion: at and
  // past the edges of that way (2^53, 19 digits, 22 after the point, values
  // that round to even) both must give the same double, bit for bit.
  const std::string_view cases[] = {
      "3.4",
      "0.76",
      "-0.0",
      "0.1",
      "-2.5",
      "0.30000000000000004",
      "9007199254740992.0",
      "9007199254740993.0",
      "900719925474099.3",
      "9007199254740.993",
      "1234567890.123456789",
      "1234567890.1234567891",
      "0.0000000000000000000001",
      "0.00000000000000000000001",
      "1.0000000000000000000000000001",
      "4.35",
      "123456789012345678.9",
      "-1.7976931348623157",
      "0.5e1",
      "10.25E-1",
  };
  for (std::string_view text : cases) {
    SCOPED_TRACE(std::string(text));
    double expected = 0;
    ASSERT_EQ(std::from_chars(text.data(), text.data() + text.size(), expected).ec, std::errc());
    auto read = Reader(text).read_f64();
    ASSERT_TRUE(read);
    // Comparing bits also tells -0.0 from 0.0, which `==` would treat as equal.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*read), std::bit_cast<std::uint64_t>(expected));
    auto kept = Reader(text).read_value();
    ASSERT_TRUE(kept);
    // `get_double` requires that the value really is a double and does not convert, so the kind
    // has to be settled first.
    ASSERT_TRUE(kept->is_double());
    EXPECT_EQ(std::bit_cast<std::uint64_t>(kept->get_double()), std::bit_cast<std::uint64_t>(expected));
  }
}

// Walks by hand to the third element. `next_key` and `next_element` move onto a value and extend
// the path; that value has to be consumed before the next step, which is why the first two
// elements are skipped explicitly.
TEST(ReaderPaths, KeysAndIndexesLeadToTheFailingValue) {
  Reader r(R"({"userRepos":[{},{},{"url":5}]})");
  ASSERT_TRUE(r.begin_object());
  ASSERT_EQ(*r.next_key(), "userRepos");
  ASSERT_TRUE(r.begin_array());
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(*r.next_element());
    ASSERT_TRUE(r.skip_value());
  }
  ASSERT_TRUE(*r.next_element());
  ASSERT_TRUE(r.begin_object());
  ASSERT_EQ(*r.next_key(), "url");
  // The path is complete as soon as the key is read, before its value. Indexes count from 0, so
  // the third element is `[2]`.
  EXPECT_EQ(r.path(), "userRepos[2].url");
  EXPECT_EQ(error_text(r.read_str()),
            "userRepos[2].url: invalid type: integer `5`, expected a string at line 1 column 28");
}

TEST(ReaderPaths, SyntaxErrorsInsideKeptValuesCarryTheirPath) {
  struct Case {
    std::string_view input;
    std::string_view error;
  };
  const Case cases[] = {
      {"{\"a\":[1,{\"b\\u0063\":[tru]}]}", "a[1].bc[0]: expected ident at line 1 column 24"},
      // Between members and elements the container is at fault, not its last value.
      {"{\"a\":[1 2]}", "a: expected `,` or `]` at line 1 column 9"},
      {"{\"a\":{\"b\":1 \"c\":2}}", "a: expected `,` or `}` at line 1 column 13"},
      {"{\"a\":[{\"b\\x\":1}]}", "a[0]: invalid escape at line 1 column 11"},
      {"{\"a\":{\"x\":1,\"b\\x\":1}}", "a: invalid escape at line 1 column 16"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.input));
    EXPECT_EQ(error_text(Reader(row.input).read_value()), row.error);
  }
}

// An array of 128 levels fails on its 128th bracket, at column 128. By then 127 arrays are open,
// each at its first element, hence the 127 repetitions of `[0]` in the expected path.
TEST(ReaderDepth, KeptValuesNestAtMost127Levels) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::string deepest = nested(127), too_deep = nested(128);
  EXPECT_TRUE(Reader(deepest).read_value());
  std::string path;
  for (int i = 0; i < 127; ++i) path += "[0]";
  EXPECT_EQ(error_text(Reader(too_deep).read_value()), path + ": recursion limit exceeded at line 1 column 128");
  // Levels taken by the enclosing record count too.
  const std::string within = "{\"a\":" + nested(126) + "}", beyond = "{\"a\":" + nested(127) + "}";
  Reader r1(within);
  // Entering the object uses one level, leaving 126 for the value: 1 + 126 is just allowed, while
  // 1 + 127 below goes over the limit.
  ASSERT_TRUE(r1.begin_object());
  ASSERT_TRUE(r1.next_key());
  EXPECT_TRUE(r1.read_value());
  Reader r2(beyond);
  ASSERT_TRUE(r2.begin_object());
  ASSERT_TRUE(r2.next_key());
  EXPECT_FALSE(r2.read_value());
}

// Skipping must cope with 100000 levels, a depth at which one stack frame per level could exhaust
// the stack. Arrays and objects are tried separately, and the unclosed text checks that the
// position is still exact at that depth.
TEST(ReaderDepth, SkippedValuesNestWithoutLimit) {
  const int depth = 100000;
  const std::string arrays = std::string(depth, '[') + std::string(depth, ']');
  EXPECT_TRUE(Reader(arrays).skip_value());
  std::string objects;
  for (int i = 0; i < depth; ++i) objects += "{\"k\":";
  objects += "0" + std::string(depth, '}');
  EXPECT_TRUE(Reader(objects).skip_value());
  const std::string open(depth, '[');
  EXPECT_EQ(error_text(Reader(open).skip_value()), "EOF while parsing a list at line 1 column 100000");
}

// Builds the kept value with `keys` and shows it compactly.
std::string kept(const std::string& input, DuplicateKeys keys) {
  // `to_string()` keeps the path in front of an error, so the table below can hold results and
  // failures in the same column.
  auto value = Reader(input).read_value(keys);
  return value ? write(*value, Layout::Compact) : value.error().to_string();
}

TEST(ReaderDom, DuplicateKeyPolicies) {
  struct Case {
    DuplicateKeys keys;
    std::string_view input;
    std::string_view result;
  };
  const Case cases[] = {
      {DuplicateKeys::LastInPlace, R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {DuplicateKeys::FirstWins, R"({"a":1,"b":2,"a":3})", R"({"a":1,"b":2})"},
      {DuplicateKeys::LastSorted, R"({"b":1,"a":2,"b":3})", R"({"a":2,"b":3})"},
      {DuplicateKeys::Error, R"({"a":1,"b":2,"a":3})", "duplicate field `a` at line 1 column 16"},
      {DuplicateKeys::LastInPlace, R"([{"x":{"k":1,"k":[2]}}])", R"([{"x":{"k":[2]}}])"},
      {DuplicateKeys::FirstWins, R"({"x":{"k":1,"k":[2]}})", R"({"x":{"k":1}})"},
      // The read-over value must still be well formed.
      {DuplicateKeys::FirstWins, R"({"k":1,"k":[2})", "k: expected `,` or `]` at line 1 column 14"},
      {DuplicateKeys::Error, R"({"x":[{"k":1,"k":2}]})", "x[0]: duplicate field `k` at line 1 column 16"},
      // After the repeated key as written, escapes included, also when an
      // earlier key had escapes.
      {DuplicateKeys::Error, R"({"ab":1,"a\u0062":2})", "duplicate field `ab` at line 1 column 17"},
      {DuplicateKeys::Error, R"({"a\u0062":1,"c":2,"c":3})", "duplicate field `c` at line 1 column 22"},
      // Byte order: upper case before lower case, a prefix first, UTF-8 above ASCII.
      {DuplicateKeys::LastSorted, "{\"b\":1,\"\xc3\xa9\":2,\"B\":3,\"bb\":[{\"z\":0,\"a\":0}],\"a\":4}",
       "{\"B\":3,\"a\":4,\"b\":1,\"bb\":[{\"a\":0,\"z\":0}],\"\xc3\xa9\":2}"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.input));
    EXPECT_EQ(kept(std::string(row.input), row.keys), row.result);
  }
}

// The repeated value is 1000 levels deep, far past the 127 a built value may have. It passes
// because a value that loses to an earlier one is skipped and not built.
TEST(ReaderDom, FirstWinsReadsOverRepeatedValuesOfAnyDepth) {
  const std::string deep = std::string(1000, '[') + std::string(1000, ']');
  EXPECT_EQ(kept("{\"k\":1,\"k\":" + deep + "}", DuplicateKeys::FirstWins), R"({"k":1})");
}

// A whole number is stored signed if it fits, and unsigned only above the signed maximum. A
// fraction, an exponent or the form `-0` makes it a double, even where the value is whole, as in
// `1e2`.
TEST(ReaderDom, NumbersKeepTheirKind) {
  auto value = Reader(R"([5, -5, 18446744073709551615, 1.0, -0, 1e2, 0])").read_value();
  ASSERT_TRUE(value);
  auto& a = value->as_array();
  EXPECT_TRUE(a[0].is_int64());
  EXPECT_TRUE(a[1].is_int64());
  EXPECT_TRUE(a[2].is_uint64());
  EXPECT_TRUE(a[3].is_double());
  EXPECT_TRUE(a[4].is_double());
  EXPECT_TRUE(std::signbit(a[4].get_double()));
  EXPECT_TRUE(a[5].is_double());
  EXPECT_TRUE(a[6].is_int64());
}

TEST(ReaderDom, MatchesTheLibraryParserOnAnOrdinaryDocument) {
  const std::string_view text = R"({"name":"Repo","packages":{"com.x":{"versions":{"1.0.0":{
      "name":"com.x","version":"1.0.0","displayName":"X \u00e9\ud83d\ude00","vpmDependencies":{"a":">=1"},
      "size":12345,"ratio":0.25,"neg":-3,"flags":[true,false,null],"empty":{},"list":[]}}}}})";
  auto ours = Reader(text).read_value();
  ASSERT_TRUE(ours);
  EXPECT_EQ(*ours, boost::json::parse(text));
  // Equality of objects ignores member order, so the serialized text is compared as well.
  EXPECT_EQ(boost::json::serialize(*ours), boost::json::serialize(boost::json::parse(text)));
}

TEST(ReaderDom, EscapedStringsOfAnyLengthDecodeAsTheLibraryParserDoes) {
  // Decoded text goes to a buffer that grows while a string is read: escapes
  // at its start and end, runs longer than it, several strings in a row (the
  // buffer is reused), escaped keys, and \u escapes after it has grown.
  const std::string long_run(300, 'x');
  const std::string texts[] = {
      R"(["\n"])",
      R"(["a\tb", "\"quoted\"", "tail\\"])",
      "[\"" + long_run + "\\n" + long_run + "\\t\"]",
      "[\"\\\"" + long_run + long_run + "\\\"\", \"short\\/\"]",
      "[\"" + long_run + "\\u00e9\\ud83d\\ude00" + long_run + "\\u0041\"]",
      "{\"k\\ney" + long_run + "\":1, \"k\\ney" + long_run + "x\":\"v\\\\\"}",
      "[" +
          [] {
            // Makes 200 strings in one array. The string at index i decodes to three control
            // characters and i letters, so decoded lengths run from 3 to 202 through the reused
            // buffer.
            std::string many;
            for (int i = 0; i < 200; ++i)
              many += (i ? "," : "") + std::string("\"\\b\\f\\r") + std::string(i, 'y') + "\"";
            return many;
          }() +
          "]",
  };
  for (const auto& text : texts) {
    // Some texts run to hundreds of bytes, so only the first 60 label a failure.
    SCOPED_TRACE(text.substr(0, 60));
    auto ours = Reader(text).read_value();
    ASSERT_TRUE(ours) << ours.error().to_string();
    EXPECT_EQ(*ours, boost::json::parse(text));
  }
  // The typed readers see the same decoded text.
  const std::string text = "\"" + long_run + "\\u00e9\\n\"";
  auto read = Reader(text).read_string();
  ASSERT_TRUE(read);
  // The right side holds the same bytes as the decoded text when the compiler encodes string
  // literals as UTF-8.
  EXPECT_EQ(*read, long_run + "\u00e9\n");
}

// Sorting works in place and reaches objects inside arrays as well as inside objects. The order is
// by byte, which puts `Z` before `z`.
TEST(ReaderDom, SortingABuiltValue) {
  auto value = boost::json::parse(R"({"b":[{"d":1,"c":2}],"a":{"z":0,"Z":1}})");
  sort_object_keys(value);
  EXPECT_EQ(write(value, Layout::Compact), R"({"a":{"Z":1,"z":0},"b":[{"c":2,"d":1}]})");
}

TEST(ReaderErrors, IoErrorKindFollowsTheEndOfInput) {
  struct Case {
    std::string_view input;
    base::IoErrorKind kind;
    std::string_view message;
  };
  // The kind depends on whether the input ran out, not on where: the unclosed array is an
  // unexpected end, while the wrong bracket in `[1}` is invalid data. The message keeps path and
  // position.
  const Case cases[] = {
      {"", base::IoErrorKind::UnexpectedEof, "EOF while parsing a value at line 1 column 0"},
      {"{\"a\":[1", base::IoErrorKind::UnexpectedEof, "a: EOF while parsing a list at line 1 column 7"},
      {"[1}", base::IoErrorKind::InvalidData, "expected `,` or `]` at line 1 column 3"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.input));
    auto value = parse_value(row.input);
    ASSERT_FALSE(value);
    auto io = value.error().to_io_error();
    EXPECT_EQ(io.kind(), row.kind);
    EXPECT_EQ(io.message(), row.message);
  }
  // A type error is data, not end of input.
  EXPECT_EQ(Reader("5").type_error("a map").to_io_error().kind(), base::IoErrorKind::InvalidData);
}

}  // namespace
}  // namespace brumo_vpm::json
