#include "base/text_escape.hpp"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(TextEscape, ControlCharactersAreEscapedAndTheRestIsKept) {
  struct Row {
    std::string text;
    std::string escaped;
  };
  const Row rows[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"C:\\Users\\me", "C:\\Users\\me"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"a\nfake: line", "a\\nfake: line"},
      {"a\r\nb", "a\\r\\nb"},
      {"tab\there", "tab\\there"},
      {std::string("nul\0end", 7), "nul\\0end"},
      {"\x1b[31mred", "\\u{1b}[31mred"},
      {"del\x7f", "del\\u{7f}"},
      {"next line \xC2\x85 and \xC2\x9F", "next line \\u{85} and \\u{9f}"},
      {"no-break \xC2\xA0 space", "no-break \xC2\xA0 space"},
      {"line \xE2\x80\xA8 paragraph \xE2\x80\xA9", "line \\u{2028} paragraph \\u{2029}"},
      {"dash \xE2\x80\x94", "dash \xE2\x80\x94"},
      // Invalid UTF-8 is not a control character; cut sequences at the end stay.
      {"\xFF\xC2", "\xFF\xC2"},
      {"\xE2\x80", "\xE2\x80"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.text));
    EXPECT_EQ(escape_control(row.text), row.escaped);
    EXPECT_EQ(has_control_chars(row.text), row.text != row.escaped);
    EXPECT_EQ(fmt::format("[{}]", escaped(row.text)), "[" + row.escaped + "]");
  }
}

TEST(TextEscape, FormatSpecificationsApplyToTheEscapedText) {
  EXPECT_EQ(fmt::format("{:>6}", escaped("a\nb")), "  a\\nb");
}

}  // namespace
}  // namespace base
