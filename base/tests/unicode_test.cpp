#include "base/unicode.hpp"

#include <gtest/gtest.h>

namespace base::unicode {
namespace {

TEST(Unicode, DecodeValidSequences) {
  struct Row {
    std::string_view text;
    char32_t cp;
    std::size_t length;
  };
  const Row rows[] = {
      {"A", U'A', 1},
      {"\xC3\xA9", U'\u00E9', 2},
      {"\xE2\x82\xAC", U'\u20AC', 3},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto d = decode_utf8(row.text, 0);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->code_point, row.cp);
    EXPECT_EQ(d->length, row.length);
    std::string back;
    append_utf8(back, row.cp);
    EXPECT_EQ(back, row.text);
  }
}

TEST(Unicode, RejectsMalformedSequences) {
  const std::string_view rows[] = {
      "\x80",              // lone continuation
      "\xC0\xAF",          // overlong "/"
      "\xE0\x80\xAF",      // overlong
      "\xED\xA0\x80",      // surrogate U+D800
      "\xF4\x90\x80\x80",  // past U+10FFFF
      "\xE2\x82",          // truncated
      "\xFF",
  };
  for (auto text : rows) {
    SCOPED_TRACE(::testing::PrintToString(std::string(text)));
    EXPECT_FALSE(decode_utf8(text, 0).has_value());
    EXPECT_FALSE(is_valid_utf8(text));
  }
  EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9 text"));
}

TEST(Unicode, Utf16RoundTrip) {
  std::string text = "a\xC3\xA9\xF0\x9F\x98\x80";
  auto wide = utf8_to_utf16(text);
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(*wide, std::u16string(u"a\u00E9\U0001F600"));
  EXPECT_EQ(utf16_to_utf8(*wide), text);
  EXPECT_EQ(utf16_to_utf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
  EXPECT_FALSE(utf8_to_utf16("\xFF").has_value());
}

TEST(Unicode, CharacterClasses) {
  EXPECT_TRUE(is_white_space(U' '));
  EXPECT_TRUE(is_white_space(U'\u00A0'));
  EXPECT_TRUE(is_white_space(U'\u3000'));
  EXPECT_TRUE(is_white_space(U'\u0085'));
  EXPECT_FALSE(is_white_space(U'\u200B'));  // zero width space is not White_Space
  EXPECT_TRUE(is_letter(U'\u00E9'));
  EXPECT_TRUE(is_letter(U'\u6F22'));
  EXPECT_FALSE(is_letter(U'_'));
  EXPECT_TRUE(is_digit(U'\u0663'));   // ARABIC-INDIC DIGIT THREE
  EXPECT_FALSE(is_digit(U'\u00B2'));  // superscript two is No, not Nd
}

TEST(Unicode, TrimWhiteSpace) {
  struct Row {
    std::string_view text;
    std::string_view trimmed;
  };
  const Row rows[] = {
      {"  a b \t\r\n", "a b"},
      {"\xE3\x80\x80x\xC2\xA0", "x"},  // ideographic space, no-break space
      {" \xFF ", "\xFF"},              // a malformed byte stops the trimming
      {" \t ", ""},
      {"", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(trim_white_space(row.text), row.trimmed);
  }
}

TEST(Unicode, LowerCasingIsPerCodePoint) {
  EXPECT_EQ(to_lower(U'\u0130'), U'i');  // no combining dot: simple mapping
  EXPECT_EQ(to_lower("\xC4\xB0STANBUL"), "istanbul");
  EXPECT_EQ(to_lower("\xCE\xA3\xCE\xA3"), "\xCF\x83\xCF\x83");  // no final sigma
  EXPECT_EQ(to_upper("stra\xC3\x9F"
                     "e"),
            "STRA\xC3\x9F"
            "E");  // sharp s stays
  EXPECT_EQ(to_lower("a\xFF"
                     "B"),
            "a\xFF"
            "b");  // invalid bytes kept
}

TEST(Unicode, FullLowerCasingIsPerCodePoint) {
  struct Row {
    std::string_view text;
    std::string_view lower;
  };
  const Row rows[] = {
      {"\xC4\xB0", "i\xCC\x87"},  // U+0130: "i" U+0307
      {"\xC4\xB0STANBUL", "i\xCC\x87stanbul"},
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83"},  // final capital sigma stays U+03C3
      {"\xCF\x82", "\xCF\x82"},                                                  // a final small sigma is not touched
      {"STRA\xC3\x9F"
       "E",
       "stra\xC3\x9F"
       "e"},                                     // no folding: sharp s stays
      {"\xE1\xBA\x9E", "\xC3\x9F"},              // U+1E9E capital sharp s
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // U+10400 DESERET, outside the BMP
      {"a\xFF"
       "B",
       "a\xFF"
       "b"},  // invalid bytes kept
      {"", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(std::string(row.text)));
    EXPECT_EQ(to_lower_full(row.text), row.lower);
  }
}

TEST(Unicode, LowerStringAppliesTheContextRules) {
  struct Row {
    std::string_view text;
    std::string_view lower;
  };
  const Row rows[] = {
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // a word-final capital sigma: U+03C2
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},                                  // not final: U+03C3
      {"C:\\Users\\\xC4\xB0", "c:\\users\\i\xCC\x87"},                           // U+0130 as in the full mapping
      {"\xF0\x90\x90\x80Z", "\xF0\x90\x90\xA8z"},                                // outside the BMP
      {"a\xFF"
       "B",
       "a\xEF\xBF\xBD"
       "b"},  // invalid bytes become U+FFFD
      {"", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(std::string(row.text)));
    EXPECT_EQ(to_lower_string(row.text), row.lower);
  }
}

TEST(Unicode, AsciiCaseLeavesOtherBytesAlone) {
  EXPECT_EQ(to_ascii_lower("LiBRARY \xC3\x84 Z@[`"), "library \xC3\x84 z@[`");  // capital A umlaut stays
  EXPECT_TRUE(equals_ignoring_ascii_case("LastSceneManagerSetup.TXT", "lastscenemanagersetup.txt"));
  EXPECT_FALSE(equals_ignoring_ascii_case("\xC3\x84", "\xC3\xA4"));
  EXPECT_FALSE(equals_ignoring_ascii_case("abc", "ab"));
  EXPECT_TRUE(starts_with_ignore_ascii_case("LibraryOld/", "library"));
  EXPECT_FALSE(starts_with_ignore_ascii_case("Lib", "library"));
}

}  // namespace
}  // namespace base::unicode

namespace base::unicode {
namespace {

TEST(AsciiCase, OnlyAsciiLettersFold) {
  struct Row {
    std::string_view a, b;
    bool equal;
  } rows[] = {
      {"", "", true},
      {"Repos/VUR-official.json", "Repos/vur-official.json", true},
      {"abc", "abcd", false},
      {"a-b", "a_b", false},
      {"\xC3\x89", "\xC3\xA9", false},  // É and é: not ASCII
      {"@[", "`{", false},              // the bytes next to the letters
  };
  for (const auto& row : rows) {
    EXPECT_EQ(equals_ignoring_ascii_case(row.a, row.b), row.equal) << row.a << " " << row.b;
  }
}

}  // namespace
}  // namespace base::unicode
