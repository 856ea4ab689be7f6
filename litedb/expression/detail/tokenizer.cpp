/*
 * Cuts an expression text into tokens on demand, with one token of look-ahead. read_token and
 * look_ahead both draw on next_token, which handles whitespace, comments and symbols itself and
 * passes words, numbers and strings to their own readers. The position always stands behind the
 * looked-ahead token, if there is one. Cutting tokens never fails: a character that fits nowhere
 * becomes an Unknown token, and errors arise when a caller checks a token with expect,
 * expect_either or check_eof.
 */
#include "litedb/expression/detail/tokenizer.hpp"

#include <array>

#include "base/unicode.hpp"

namespace litedb::expression {
namespace {

// Indexed by the numeric value of TokenType, so the order here must match the enumeration exactly.
constexpr std::array<std::string_view, 35> kTypeNames = {
    "OpenBrace", "CloseBrace",      "OpenBracket", "CloseBracket", "OpenParenthesis", "CloseParenthesis",
    "Comma",     "Colon",           "SemiColon",   "At",           "Hashtag",         "Til",
    "Period",    "Ampersand",       "Dollar",      "Exclamation",  "NotEquals",       "Equals",
    "Greater",   "GreaterOrEquals", "Less",        "LessOrEquals", "Minus",           "Plus",
    "Asterisk",  "Slash",           "Backslash",   "Percent",      "String",          "Int",
    "Double",    "Whitespace",      "Word",        "Eof",          "Unknown",
};

struct CodePoint {
  char32_t value;
  std::size_t length;
};

// Invalid UTF-8 is refused before parsing; should a stray byte get here anyway it
// counts as one character of its own that belongs to no class.
CodePoint code_point_at(std::string_view text, std::size_t pos) {
  if (auto decoded = base::unicode::decode_utf8(text, pos)) {
    return {decoded->code_point, decoded->length};
  }
  // The length of 1 matters as much as the value: it guarantees that every loop over the text
  // moves forward.
  return {0xFFFD, 1};
}

// ASCII only, unlike the digits allowed inside words, because the number parsers compute with '0'
// to '9'.
bool is_number_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
// The "$" is missing here on purpose of the grammar: it may continue a word freely, but starts one
// only under the condition that next_token tests.
bool is_word_start(char32_t c) { return c == U'_' || base::unicode::is_letter(c); }
bool is_word_part(char32_t c) {
  return c == U'_' || c == U'$' || base::unicode::is_letter(c) || base::unicode::is_digit(c);
}

// A character that is no hex digit counts as 0, so the digits "00G1" give the value 1.
int hex_value(char32_t c) {
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
  if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a' + 10);
  if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A' + 10);
  return 0;
}

// An empty result also tells next_token that the character is not a token by itself. Characters
// whose meaning depends on the next one, such as "!", "<", "-" and "$", are therefore absent.
std::string_view single_char_text(char c) {
  switch (c) {
    case '{': return "{";
    case '}': return "}";
    case '[': return "[";
    case ']': return "]";
    case '(': return "(";
    case ')': return ")";
    case ',': return ",";
    case ':': return ":";
    case ';': return ";";
    case '@': return "@";
    case '#': return "#";
    case '~': return "~";
    case '.': return ".";
    case '&': return "&";
    case '%': return "%";
    case '*': return "*";
    case '+': return "+";
    case '/': return "/";
    case '\\': return "\\";
    case '=': return "=";
    default: return {};
  }
}

// Called only for characters that single_char_text accepts, which is why the default can stand for
// "=". A character added there needs a case here too, or it would be typed as Equals.
TokenType single_char_type(char c) {
  switch (c) {
    case '{': return TokenType::OpenBrace;
    case '}': return TokenType::CloseBrace;
    case '[': return TokenType::OpenBracket;
    case ']': return TokenType::CloseBracket;
    case '(': return TokenType::OpenParenthesis;
    case ')': return TokenType::CloseParenthesis;
    case ',': return TokenType::Comma;
    case ':': return TokenType::Colon;
    case ';': return TokenType::SemiColon;
    case '@': return TokenType::At;
    case '#': return TokenType::Hashtag;
    case '~': return TokenType::Til;
    case '.': return TokenType::Period;
    case '&': return TokenType::Ampersand;
    case '%': return TokenType::Percent;
    case '*': return TokenType::Asterisk;
    case '+': return TokenType::Plus;
    case '/': return TokenType::Slash;
    case '\\': return TokenType::Backslash;
    default: return TokenType::Equals;
  }
}

}  // namespace

std::string_view token_type_name(TokenType type) { return kTypeNames[static_cast<std::size_t>(type)]; }

// Changes only the letters a to z, so the bytes of longer UTF-8 characters stay intact.
std::string to_ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// ANY and ALL are not included, since they only introduce an operator; read_operator handles them
// separately.
bool Token::is_operand() const {
  switch (type) {
    case TokenType::NotEquals:
    case TokenType::Equals:
    case TokenType::Greater:
    case TokenType::GreaterOrEquals:
    case TokenType::Less:
    case TokenType::LessOrEquals:
    case TokenType::Minus:
    case TokenType::Plus:
    case TokenType::Asterisk:
    case TokenType::Slash:
    case TokenType::Percent: return true;
    case TokenType::Word:
      return is_word("AND") || is_word("OR") || is_word("IN") || is_word("LIKE") || is_word("BETWEEN");
    default: return false;
  }
}

// The type check keeps quoted text apart: the string "AND" is never taken for the operator.
bool Token::is_word(std::string_view word) const {
  return type == TokenType::Word && equals_ignoring_ascii_case(value, word);
}

// Strings get double quotes back, whichever quote they were written with. The end of the text has
// an empty value, so its message ends after the last colon.
ParseError unexpected_token(std::string_view what, const Token& token) {
  std::string message = "unexpected token: ";
  message += what;
  message += ": ";
  if (token.type == TokenType::String) {
    message += '"';
    message += token.value;
    message += '"';
  } else {
    message += token.value;
  }
  return ParseError(std::move(message));
}

// Returns a copy of the token, which stays valid when the tokenizer moves on.
std::expected<Token, ParseError> Token::expect(TokenType expected) const {
  if (type == expected) return *this;
  std::string what = "expected one of [";
  what += token_type_name(expected);
  what += "]";
  return std::unexpected(unexpected_token(what, *this));
}

std::expected<Token, ParseError> Token::expect_either(TokenType first, TokenType second) const {
  if (type == first || type == second) return *this;
  std::string what = "expected one of [";
  what += token_type_name(first);
  what += ", ";
  what += token_type_name(second);
  what += "]";
  return std::unexpected(unexpected_token(what, *this));
}

// The returned reference is overwritten by the next read, so a caller that needs the token longer
// must copy it.
const Token& Tokenizer::read_token(bool eat_whitespace) {
  if (ahead_) {
    // The looked-ahead token may have been fetched by a caller that wanted whitespace. If this one
    // does not, it is dropped and the next real token is read. The reverse is not possible:
    // whitespace skipped by a look-ahead cannot be brought back.
    if (eat_whitespace && ahead_->type == TokenType::Whitespace) {
      current_ = next_token(true);
    } else {
      current_ = std::move(*ahead_);
    }
    ahead_.reset();
  } else {
    current_ = next_token(eat_whitespace);
  }
  return current_;
}

// Repeated calls return the same token until read_token takes it. Asking without whitespace
// replaces a stored whitespace token for good. The reference goes stale with the next read_token.
const Token& Tokenizer::look_ahead(bool eat_whitespace) {
  if (ahead_) {
    if (eat_whitespace && ahead_->type == TokenType::Whitespace) {
      ahead_ = next_token(true);
    }
  } else {
    ahead_ = next_token(eat_whitespace);
  }
  return *ahead_;
}

std::expected<void, ParseError> Tokenizer::check_eof() const {
  // Measures the raw position, so a looked-ahead token counts as consumed, while trailing
  // whitespace or a comment still counts as text.
  if (pos_ < source_.size()) return {};
  return std::unexpected(unexpected_token("unexpected eof", current_));
}

Token Tokenizer::next_token(bool eat_whitespace) {
  // Loops only for comments, each of which restarts the search. The whitespace skip is inside the
  // loop so that it also applies after a comment.
  for (;;) {
    if (eat_whitespace) {
      while (pos_ < source_.size()) {
        CodePoint cp = code_point_at(source_, pos_);
        if (!base::unicode::is_white_space(cp.value)) break;
        pos_ += cp.length;
      }
    }
    Token token;
    token.position = pos_;
    // The position stays put, so further reads keep giving Eof.
    if (pos_ >= source_.size()) {
      token.type = TokenType::Eof;
      return token;
    }
    const char c = source_[pos_];
    const char next = pos_ + 1 < source_.size() ? source_[pos_ + 1] : '\0';
    // Finishes a token of fixed text: the length of the text is also the distance to advance.
    auto fixed = [&](TokenType type, std::string_view text) {
      token.type = type;
      token.value = std::string(text);
      pos_ += text.size();
      return token;
    };

    // Reached only when whitespace is wanted as a token. A run has to begin with one of these four
    // characters, but then extends over any Unicode whitespace.
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ') {
      std::size_t end = pos_;
      while (end < source_.size()) {
        CodePoint cp = code_point_at(source_, end);
        if (!base::unicode::is_white_space(cp.value)) break;
        end += cp.length;
      }
      token.type = TokenType::Whitespace;
      token.value = std::string(source_.substr(pos_, end - pos_));
      pos_ = end;
      return token;
    }
    if (std::string_view text = single_char_text(c); !text.empty()) {
      return fixed(single_char_type(c), text);
    }
    switch (c) {
      case '!': return next == '=' ? fixed(TokenType::NotEquals, "!=") : fixed(TokenType::Exclamation, "!");
      case '<': return next == '=' ? fixed(TokenType::LessOrEquals, "<=") : fixed(TokenType::Less, "<");
      case '>': return next == '=' ? fixed(TokenType::GreaterOrEquals, ">=") : fixed(TokenType::Greater, ">");
      case '-':
        // Two minus signs always start a comment, so "1--2" is just the 1. The comment takes its
        // newline with it, or runs to the end of the text.
        if (next == '-') {
          std::size_t newline = source_.find('\n', pos_ + 2);
          pos_ = newline == std::string_view::npos ? source_.size() : newline + 1;
          continue;  // a comment yields no token
        }
        return fixed(TokenType::Minus, "-");
      case '$': {
        // Separates a name such as "$id" from the lone symbol in "$.id": only a letter, "_" or
        // another "$" right behind makes it a word.
        if (pos_ + 1 < source_.size()) {
          CodePoint after = code_point_at(source_, pos_ + 1);
          if (after.value == U'$' || is_word_start(after.value)) {
            read_word(token);
            return token;
          }
        }
        return fixed(TokenType::Dollar, "$");
      }
      case '"':
      case '\'': read_string(token, static_cast<char32_t>(c)); return token;
      default: break;
    }
    CodePoint cp = code_point_at(source_, pos_);
    if (is_number_digit(cp.value)) {
      read_number(token);
      return token;
    }
    if (is_word_start(cp.value)) {
      read_word(token);
      return token;
    }
    // Takes the whole character, not one byte, so that an error message shows it undamaged.
    token.type = TokenType::Unknown;
    token.value = std::string(source_.substr(pos_, cp.length));
    pos_ += cp.length;
    return token;
  }
}

void Tokenizer::read_word(Token& token) {
  // The first character is accepted unchecked, because the caller has tested it. This lets a
  // leading "$" through, which is_word_start would refuse.
  std::size_t end = pos_ + code_point_at(source_, pos_).length;
  while (end < source_.size()) {
    CodePoint cp = code_point_at(source_, end);
    if (!is_word_part(cp.value)) break;
    end += cp.length;
  }
  token.type = TokenType::Word;
  token.value = std::string(source_.substr(pos_, end - pos_));
  pos_ = end;
}

// Only finds where the number ends; whether it is valid is decided by the parser. "1e" becomes a
// Double that parse_double refuses, and "1.2.3" gives "1.2" followed by a period and "3".
void Tokenizer::read_number(Token& token) {
  std::size_t end = pos_;
  bool dot = false;
  bool exponent = false;
  while (end < source_.size()) {
    const char c = source_[end];
    if (c >= '0' && c <= '9') {
      ++end;
    } else if (c == '.' && !dot && !exponent) {
      dot = true;
      ++end;
    } else if ((c == 'e' || c == 'E') && !exponent) {
      exponent = true;
      ++end;
      // A sign is part of the number only directly after the exponent letter, so "1e-5" is one
      // token and "1-5" three.
      if (end < source_.size() && (source_[end] == '+' || source_[end] == '-')) ++end;
    } else {
      break;
    }
  }
  token.type = dot || exponent ? TokenType::Double : TokenType::Int;
  token.value = std::string(source_.substr(pos_, end - pos_));
  pos_ = end;
}

// Only the quote that opened the string closes it; the other kind is ordinary text inside. The end
// of the text also ends the string.
void Tokenizer::read_string(Token& token, char32_t quote) {
  token.type = TokenType::String;
  ++pos_;  // the opening quote
  std::string value;
  while (pos_ < source_.size()) {
    CodePoint cp = code_point_at(source_, pos_);
    pos_ += cp.length;
    if (cp.value == quote) break;
    if (cp.value != U'\\') {
      value.append(source_.substr(pos_ - cp.length, cp.length));
      continue;
    }
    if (pos_ >= source_.size()) break;  // a trailing backslash is dropped
    CodePoint escaped = code_point_at(source_, pos_);
    pos_ += escaped.length;
    switch (escaped.value) {
      case U'\\': value += '\\'; break;
      case U'/': value += '/'; break;
      case U'b': value += '\b'; break;
      case U'f': value += '\f'; break;
      case U'n': value += '\n'; break;
      case U'r': value += '\r'; break;
      case U't': value += '\t'; break;
      case U'u': {
        std::uint32_t code = 0;
        // Takes exactly four characters after the "u", with missing ones counted as 0: the digits
        // 0041 give 4 * 16 + 1 = 65, the letter A.
        for (int i = 0; i < 4; ++i) {
          int digit = 0;
          if (pos_ < source_.size()) {
            CodePoint h = code_point_at(source_, pos_);
            pos_ += h.length;
            digit = hex_value(h.value);
          }
          code = code * 16 + static_cast<std::uint32_t>(digit);
        }
        // Surrogate halves have no UTF-8 form of their own, so each one becomes U+0000, even when
        // two of them form a pair.
        if (code >= 0xD800 && code <= 0xDFFF) code = 0;
        base::unicode::append_utf8(value, static_cast<char32_t>(code));
        break;
      }
      default:
        // Only the string's own quote can be escaped, which is the form write_quoted produces for
        // double quotes.
        if (escaped.value == quote) {
          value.append(source_.substr(pos_ - escaped.length, escaped.length));
        }
        // Any other escaped character is dropped together with its backslash.
        break;
    }
  }
  token.value = std::move(value);
}

}  // namespace litedb::expression
