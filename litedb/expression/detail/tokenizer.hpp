#pragma once
// The expression tokenizer. It never fails: any text, however malformed, becomes
// a run of tokens that ends in Eof. The parsers decide what is wrong and report
// it through the helpers here, so every message shows a token the same way.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/unicode.hpp"
#include "litedb/expression/errors.hpp"

namespace litedb::expression {

enum class TokenType : std::uint8_t {
  OpenBrace,
  CloseBrace,
  OpenBracket,
  CloseBracket,
  OpenParenthesis,
  CloseParenthesis,
  Comma,
  Colon,
  SemiColon,
  At,
  Hashtag,
  Til,
  Period,
  Ampersand,
  Dollar,
  Exclamation,
  NotEquals,
  Equals,
  Greater,
  GreaterOrEquals,
  Less,
  LessOrEquals,
  Minus,
  Plus,
  Asterisk,
  Slash,
  Backslash,
  Percent,
  String,
  Int,
  Double,
  Whitespace,
  Word,
  Eof,
  Unknown,
};

std::string_view token_type_name(TokenType type);

struct Token {
  TokenType type = TokenType::Eof;
  // Punctuation: its fixed text. Word, Int, Double, Whitespace, Unknown: the
  // source characters. String: the decoded content. Eof: empty.
  std::string value;
  // Byte offset of the first character (the opening quote of a String); the
  // source length for Eof.
  std::size_t position = 0;

  bool is_operand() const;
  // A Word equal to `word`, ASCII letters compared without case.
  bool is_word(std::string_view word) const;

  std::expected<Token, ParseError> expect(TokenType type) const;
  std::expected<Token, ParseError> expect_either(TokenType first, TokenType second) const;
};

// "unexpected token: {what}: {value}", a String value between double quotes.
ParseError unexpected_token(std::string_view what, const Token& token);

using base::unicode::equals_ignoring_ascii_case;
std::string to_ascii_upper(std::string_view text);

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view source) : source_(source) {}

  // Makes the next token current and returns it. A held look-ahead is taken,
  // except that a held Whitespace is dropped when white space is to be eaten.
  const Token& read_token(bool eat_whitespace);
  // The next token without consuming it.
  const Token& look_ahead(bool eat_whitespace);
  // Fails with "unexpected eof" once the read position is at the end, even when
  // the last token is held as look-ahead.
  std::expected<void, ParseError> check_eof() const;

  const Token& current() const { return current_; }
  std::size_t position() const { return pos_; }
  bool has_look_ahead() const { return ahead_.has_value(); }
  bool at_end() const { return pos_ >= source_.size(); }
  std::string_view source() const { return source_; }

  Token next_token(bool eat_whitespace);

  // How many operands the parser is inside of; the parser bounds it.
  std::size_t nesting = 0;

 private:
  void read_string(Token& token, char32_t quote);
  void read_number(Token& token);
  void read_word(Token& token);

  std::string_view source_;
  std::size_t pos_ = 0;
  Token current_;
  std::optional<Token> ahead_;
};

}  // namespace litedb::expression
