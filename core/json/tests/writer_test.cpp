/*
 * Checks the writers by exact text and by reading their output back. The exact tests cover layout,
 * string escapes and number forms. The others pass the text through Reader and compare the result
 * with the starting value, so a change to the output format must keep both views in agreement.
 */
#include "core/json/writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <boost/json/parse.hpp>

#include "core/json/reader.hpp"

namespace brumo_vpm::json {
namespace {

// The 43 bytes are the opening brace (1), a line break (2), the dependencies line with its comma
// (21), a line break (2), the locked line (14), a line break (2) and the closing brace (1).
TEST(Writer, EmptyManifestIsExactly43Bytes) {
  Writer w;
  w.begin_object();
  w.key("dependencies");
  w.begin_object();
  w.end_object();
  w.key("locked");
  w.begin_object();
  w.end_object();
  w.end_object();
  EXPECT_EQ(w.text(), "{\r\n  \"dependencies\": {},\r\n  \"locked\": {}\r\n}");
  EXPECT_EQ(w.text().size(), 43u);
}

TEST(Writer, Layouts) {
  const auto value = boost::json::parse(R"({"a":[1,{"b":[]},{}],"c":{"d":null},"e":true})");
  struct Case {
    Layout layout;
    std::string_view text;
  };
  const Case cases[] = {
      {Layout::Pretty,
       "{\r\n  \"a\": [\r\n    1,\r\n    {\r\n      \"b\": []\r\n    },\r\n    {}\r\n  ],\r\n  \"c\": {\r\n"
       "    \"d\": null\r\n  },\r\n  \"e\": true\r\n}"},
      {Layout::PrettyLf,
       "{\n  \"a\": [\n    1,\n    {\n      \"b\": []\n    },\n    {}\n  ],\n  \"c\": {\n    \"d\": null\n  },\n"
       "  \"e\": true\n}"},
      {Layout::Compact, R"({"a":[1,{"b":[]},{}],"c":{"d":null},"e":true})"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(static_cast<int>(row.layout));
    EXPECT_EQ(write(value, row.layout), row.text);
  }
  EXPECT_EQ(write(boost::json::array{}, Layout::Pretty), "[]");
  EXPECT_EQ(write("x", Layout::Pretty), "\"x\"");
}

TEST(Writer, StringEscapes) {
  std::string text = "q\" b\\ \b\f\n\r\t";
  // The length is passed explicitly because the literal starts with a NUL byte, which would
  // otherwise end it at once.
  text += std::string("\x00\x01\x1f", 3);
  text += "\x7f/\xc3\xa9\xe2\x80\xa8";
  std::string out;
  append_quoted(out, text);
  EXPECT_EQ(out, "\"q\\\" b\\\\ \\b\\f\\n\\r\\t\\u0000\\u0001\\u001f\x7f/\xc3\xa9\xe2\x80\xa8\"");
}

TEST(Writer, NumbersReadBackAsTheSameKindAndValue) {
  struct Case {
    double value;
    std::string_view text;
  };
  const Case cases[] = {
      {1.0, "1.0"},
      {1.5, "1.5"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {1e300, "1e+300"},
      {5e-324, "5e-324"},
      {1e21, "1e+21"},
      {123456789012.0, "123456789012.0"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.text));
    EXPECT_EQ(format_double(row.value), row.text);
    // A non-finite number is written as null, so there is no double to read back.
    if (!std::isfinite(row.value)) continue;
    std::string text(row.text);
    auto back = Reader(text).read_value();
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->is_double());
    // The sign is compared separately because -0.0 and 0.0 are equal under ==.
    EXPECT_EQ(std::signbit(back->get_double()), std::signbit(row.value));
    EXPECT_EQ(back->get_double(), row.value);
  }
  Writer w(Layout::Compact);
  w.begin_array();
  // The smallest signed and the largest unsigned value reach the two integer overloads at their
  // longest, 20 characters each.
  w.integer(std::numeric_limits<std::int64_t>::min());
  w.integer(std::numeric_limits<std::uint64_t>::max());
  w.end_array();
  EXPECT_EQ(w.text(), "[-9223372036854775808,18446744073709551615]");
}

TEST(Writer, ReadingWhatWasWrittenGivesTheSameValue) {
  const std::string text =
      R"({"k\u0001":"v\n\"é😀","n":[0,-1,18446744073709551615,0.5,1e-7,-0.0,2.0],"o":{"z":{},"a":[[]]}})";
  auto value = Reader(text).read_value();
  ASSERT_TRUE(value);
  for (Layout layout : {Layout::Pretty, Layout::PrettyLf, Layout::Compact}) {
    SCOPED_TRACE(static_cast<int>(layout));
    const std::string written = write(*value, layout);
    auto back = Reader(written).read_value();
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(*back, *value);
    // Comparing the compact text as well catches what == on values ignores, such as the sign of
    // zero and the order of object members.
    EXPECT_EQ(write(*back, Layout::Compact), write(*value, Layout::Compact));
  }
}

}  // namespace
}  // namespace brumo_vpm::json
