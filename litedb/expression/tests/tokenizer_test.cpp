/*
 * Checks how query text is cut into tokens, first whole token lists, then string decoding,
 * positions, look-ahead and the end-of-text check, and last the questions a single token answers
 * about itself. The table-driven tests build a new tokenizer for each row, so no row depends on
 * another. The look-ahead and end-of-text tests instead depend on call order, because a token that
 * was looked at is held until a later call returns or drops it.
 */
#include "litedb/expression/detail/tokenizer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace litedb::expression {
namespace {

// Every token up to Eof as "Type:value", with the given white-space flag.
std::vector<std::string> tokens_of(std::string_view text, bool eat_whitespace) {
  Tokenizer tokenizer(text);
  std::vector<std::string> out;
  // The cap of 100 tokens ends the loop even if Eof never comes, so such a failure shows up as a
  // list mismatch and not as a hang.
  for (int guard = 0; guard < 100; ++guard) {
    const Token& token = tokenizer.read_token(eat_whitespace);
    if (token.type == TokenType::Eof) break;
    out.push_back(std::string(token_type_name(token.type)) + ":" + token.value);
  }
  return out;
}

// The expected list leaves out Eof, so empty text pairs with an empty list.
struct TokenCase {
  std::string text;
  bool eat_whitespace;
  std::vector<std::string> tokens;
};

TEST(Tokenizer, CutsTextIntoTokens) {
  // Some literals are split after a hex escape because the escape would otherwise swallow a
  // following hex digit such as "a" or "c". A sign belongs to a number only after an exponent
  // letter: "1e+5x" gives 1e+5 and x, while "1+5" gives three tokens. U+3000 continues a run of
  // white space but is Unknown when it comes first and white space is kept. The digit U+0663
  // likewise continues a word but cannot start one.
  const std::vector<TokenCase> cases = {
      {"", true, {}},
      {"a--comment\n+1", true, {"Word:a", "Plus:+", "Int:1"}},
      {"a - -1", true, {"Word:a", "Minus:-", "Minus:-", "Int:1"}},
      {"a--", true, {"Word:a"}},
      {"@ name", false, {"At:@", "Whitespace: ", "Word:name"}},
      {"\xE3\x80\x80"
       "a",
       true,
       {"Word:a"}},
      {"\xE3\x80\x80"
       "a",
       false,
       {"Unknown:\xE3\x80\x80", "Word:a"}},
      {" \xE3\x80\x80x", false, {"Whitespace: \xE3\x80\x80", "Word:x"}},
      {"1e+5x", true, {"Double:1e+5", "Word:x"}},
      {"1+5", true, {"Int:1", "Plus:+", "Int:5"}},
      {"12 1.5 1. 1e5 1E+5 2.5e-3 1e 1e-",
       true,
       {"Int:12", "Double:1.5", "Double:1.", "Double:1e5", "Double:1E+5", "Double:2.5e-3", "Double:1e", "Double:1e-"}},
      {"1.2.3", true, {"Double:1.2", "Period:.", "Int:3"}},
      {".5", true, {"Period:.", "Int:5"}},
      {"1-2", true, {"Int:1", "Minus:-", "Int:2"}},
      {"1e5.3", true, {"Double:1e5", "Period:.", "Int:3"}},
      {"$", true, {"Dollar:$"}},
      {"$.", true, {"Dollar:$", "Period:."}},
      {"$a $$x $_id", true, {"Word:$a", "Word:$$x", "Word:$_id"}},
      {"$.a", true, {"Dollar:$", "Period:.", "Word:a"}},
      {"$1", true, {"Dollar:$", "Int:1"}},
      {"\xC3\xA9"
       "clair _x9",
       true,
       {"Word:\xC3\xA9"
        "clair",
        "Word:_x9"}},
      {"\xD9\xA3", true, {"Unknown:\xD9\xA3"}},
      {"a\xD9\xA3", true, {"Word:a\xD9\xA3"}},
      {"!==", true, {"NotEquals:!=", "Equals:="}},
      {"<>", true, {"Less:<", "Greater:>"}},
      {"== =>", true, {"Equals:=", "Equals:=", "Equals:=", "Greater:>"}},
      {"<= >= ! ~ # & ; : \\ %",
       true,
       {"LessOrEquals:<=", "GreaterOrEquals:>=", "Exclamation:!", "Til:~", "Hashtag:#", "Ampersand:&", "SemiColon:;",
        "Colon::", "Backslash:\\", "Percent:%"}},
      {"{}[](),*/?",
       true,
       {"OpenBrace:{", "CloseBrace:}", "OpenBracket:[", "CloseBracket:]", "OpenParenthesis:(", "CloseParenthesis:)",
        "Comma:,", "Asterisk:*", "Slash:/", "Unknown:?"}},
      {"a\vb", false, {"Word:a", "Unknown:\v", "Word:b"}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(tokens_of(row.text, row.eat_whitespace), row.tokens);
  }
}

TEST(Tokenizer, DecodesStrings) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"('it\'s')", "it's"},
      {R"("it\'s")", "its"},
      {R"('a\qb')", "ab"},
      {R"('say "hi"')", "say \"hi\""},
      {R"("\u0041")", "A"},
      {R"("\u00e9")", "\xC3\xA9"},
      {R"("\uD83D")", std::string(1, '\0')},
      {R"("\u0000")", std::string(1, '\0')},
      {R"("\u41"x")", "\xE4\x84\x80"},  // the quote and x are consumed as digits worth 0
      {R"("\u4)", "\xE4\x80\x80"},
      {R"('abc)", "abc"},
      {R"('\\ \/ \b\f\n\r\t')", "\\ / \b\f\n\r\t"},
      {"'a\\", "a"},
      {R"('\"')", ""},
  };
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(text);
    Tokenizer tokenizer(text);
    const Token& token = tokenizer.read_token(true);
    // The type is String even for rows without a closing quote, where the end of the text closes
    // the string.
    EXPECT_EQ(token.type, TokenType::String);
    EXPECT_EQ(token.value, value);
  }
}

TEST(Tokenizer, EofRepeatsAndPositionsAreByteOffsets) {
  Tokenizer tokenizer("  ab 'c'");
  EXPECT_EQ(tokenizer.read_token(true).position, 2u);
  const Token& string = tokenizer.read_token(true);
  // The position is that of the opening quote: two spaces, "ab" and one space put it at byte 5.
  EXPECT_EQ(string.position, 5u);
  for (int i = 0; i < 3; ++i) {
    const Token& eof = tokenizer.read_token(true);
    EXPECT_EQ(eof.type, TokenType::Eof);
    EXPECT_EQ(eof.position, 8u);
    EXPECT_EQ(eof.value, "");
  }
}

TEST(Tokenizer, LookAheadDropsHeldWhitespaceWhenEating) {
  Tokenizer tokenizer("a  b");
  tokenizer.read_token(true);
  EXPECT_EQ(tokenizer.look_ahead(false).type, TokenType::Whitespace);
  // Looking ahead twice gives the same token, as the first call does not consume it.
  EXPECT_EQ(tokenizer.look_ahead(false).type, TokenType::Whitespace);
  EXPECT_EQ(tokenizer.look_ahead(true).value, "b");
  // The space dropped by the eating look-ahead does not come back, even though this read asks for
  // white space.
  EXPECT_EQ(tokenizer.read_token(false).value, "b");

  Tokenizer second("a  b");
  second.read_token(true);
  second.look_ahead(false);
  // An eating read drops the held space just as an eating look-ahead does.
  EXPECT_EQ(second.read_token(true).value, "b");
}

TEST(Tokenizer, CheckEofLooksAtTheReadPosition) {
  Tokenizer tokenizer("(a");
  tokenizer.read_token(true);
  EXPECT_TRUE(tokenizer.check_eof().has_value());
  tokenizer.look_ahead(true);  // holds "a", which reaches the end
  auto result = tokenizer.check_eof();
  // ASSERT leaves the test here on a mismatch, because error() on the next line needs a failed
  // result. The message names "(", the last token read, and not the held "a".
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "unexpected token: unexpected eof: (");
}

TEST(Token, OperandsAndWords) {
  // Word operators match in any letter case but only as whole, unquoted words, so "AND_" and
  // "'AND'" do not count.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"!=", true}, {"=", true},    {">", true},       {">=", true},   {"<", true},     {"<=", true},     {"-", true},
      {"+", true},  {"*", true},    {"/", true},       {"%", true},    {"\\", false},   {"and", true},    {"Or", true},
      {"IN", true}, {"like", true}, {"BeTwEeN", true}, {"ANY", false}, {"AND_", false}, {"'AND'", false}, {"!", false},
  };
  for (const auto& [text, operand] : cases) {
    SCOPED_TRACE(text);
    Tokenizer tokenizer(text);
    EXPECT_EQ(tokenizer.read_token(true).is_operand(), operand);
  }
}

TEST(Token, ExpectationMessages) {
  Tokenizer tokenizer("'x' y");
  // Both tokens are copies, since the first is still examined after the second read.
  Token string = tokenizer.read_token(true);
  Token word = tokenizer.read_token(true);
  EXPECT_TRUE(word.expect(TokenType::Word).has_value());
  // Messages put a string's value in double quotes and leave a word bare.
  EXPECT_EQ(string.expect(TokenType::CloseParenthesis).error().message(),
            "unexpected token: expected one of [CloseParenthesis]: \"x\"");
  EXPECT_EQ(word.expect_either(TokenType::Comma, TokenType::CloseBracket).error().message(),
            "unexpected token: expected one of [Comma, CloseBracket]: y");
  EXPECT_TRUE(word.expect_either(TokenType::Comma, TokenType::Word).has_value());
}

}  // namespace
}  // namespace litedb::expression
