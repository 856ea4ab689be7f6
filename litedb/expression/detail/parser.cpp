/*
 * Turns a token stream into a tree of BsonExpression nodes, each with its source text, an
 * evaluator function, its recorded fields and its height. parse_binary reads a flat chain of
 * operands and operator keys, then folds it in the order of the operator table through
 * build_operator. parse_single reads one operand by looking at its first token, and groups and
 * array elements lead from there back into parse_binary. The tokenizer is the shared state: it
 * holds the read position, one looked-ahead token and the nesting counter. Failures travel upwards
 * as ParseError values, and the first one ends the parse.
 */
#include "litedb/expression/detail/parser.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "base/unicode.hpp"
#include "litedb/expression/detail/evaluators.hpp"
#include "litedb/expression/detail/operator.hpp"

namespace litedb::expression {
namespace {

// Counts the operands the parser is inside of; "((((…" stops at kMaxNesting.
class NestingGuard {
 public:
  // The counter lives in the tokenizer, not in the guard, so that it adds up across recursive
  // calls. The destructor undoes it on every return path, early error returns included. Copying is
  // deleted because a second destructor would count down twice.
  explicit NestingGuard(Tokenizer& tokenizer) : tokenizer_(tokenizer) { ++tokenizer_.nesting; }
  ~NestingGuard() { --tokenizer_.nesting; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
  // The guard has already counted itself, so 256 levels pass and the 257th is refused.
  bool too_deep() const { return tokenizer_.nesting > kMaxNesting; }

 private:
  Tokenizer& tokenizer_;
};

ParseError too_deep_error() {
  return ParseError("Expression is nested too deeply (more than " + std::to_string(kMaxNesting) + " levels)");
}

// This and the next function decide where build_operator puts spaces around a key: "a AND b" needs
// them to stay three words, while "a+b" does not. Keys are upper-cased ASCII, so no Unicode check
// is needed.
bool starts_with_ascii_letter(std::string_view text) {
  return !text.empty() &&
         ((text.front() >= 'A' && text.front() <= 'Z') || (text.front() >= 'a' && text.front() <= 'z'));
}
bool ends_with_ascii_letter(std::string_view text) {
  return !text.empty() && ((text.back() >= 'A' && text.back() <= 'Z') || (text.back() >= 'a' && text.back() <= 'z'));
}

// A constant depends on neither the source nor a parameter, hence the two fixed flags. The caller
// passes the text in, because it may differ from what was typed: TRUE is stored as "true".
BsonExpression constant_node(BsonExpressionType type, BsonValue value, std::string source) {
  BsonExpression node;
  node.type = type;
  node.is_immutable = true;
  node.use_source = false;
  node.source = std::move(source);
  node.expression.fn = make_constant(std::move(value));
  return node;
}

// The shortest text that reads back to the same double, never with an exponent,
// without a fraction when the value is whole. Whole values from 2^63 on keep a
// ".0": without it they would read back as an integer too large to parse. An
// infinity is written as 1e309 in full, which reads back as that infinity,
// where a word such as "inf" would read back as a field name.
std::string format_double_source(double value) {
  // The digits form 10^309, above the largest double. parse_double then gets an out-of-range
  // result, decimal_order yields 310, and the positive sign selects infinity again.
  if (std::isinf(value)) return std::string(value < 0 ? "-1" : "1") + std::string(309, '0') + ".0";
  std::string text = bson::format_double(value);
  if (std::fabs(value) >= 9223372036854775808.0 && text.find('.') == std::string::npos) text += ".0";
  return text;
}

// The power of ten of a decimal text's leading digit, plus one: positive for
// magnitudes of 1 and more. Only its sign is needed, so the exponent saturates.
std::int64_t decimal_order(std::string_view text) {
  // Worked cases: "123.4" has its dot at 3 and first nonzero digit at 0, giving 3; "0.001" has
  // them at 1 and 4, giving -(4-1-1) = -2; "1e400" gives 1 + 400 = 401.
  const std::size_t e = text.find_first_of("eE");
  const std::string_view mantissa = text.substr(0, e);
  std::int64_t exponent = 0;
  if (e != std::string_view::npos) {
    std::size_t pos = e + 1;
    const bool negative = pos < text.size() && text[pos] == '-';
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) ++pos;
    // The cap applies at every digit, so even an exponent of thousands of digits cannot overflow
    // the 64-bit value.
    for (; pos < text.size(); ++pos)
      exponent = std::min<std::int64_t>(exponent * 10 + (text[pos] - '0'), 1'000'000'000);
    if (negative) exponent = -exponent;
  }
  // Without a dot, find returns npos and the minimum places the dot after the last digit, so "123"
  // counts as "123.".
  const std::size_t dot = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_of("123456789");
  // A mantissa of zeros has no leading digit. Returning 0 makes the caller choose zero whatever
  // the exponent says.
  if (first == std::string_view::npos) return 0;
  const auto order = first < dot ? static_cast<std::int64_t>(dot - first) : -static_cast<std::int64_t>(first - dot - 1);
  return order + exponent;
}

std::expected<BsonExpression, ParseError> parse_double(const Token& token, bool negate) {
  const std::string& text = token.value;
  double value = 0;
  // from_chars ignores the locale, so the decimal separator is a dot on each system. It must use
  // up the whole token: for "1e" it stops after the 1, and the leftover "e" makes the float
  // invalid.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (end != text.data() + text.size() || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
    return std::unexpected(unexpected_token("invalid float", token));
  }
  // On this error from_chars leaves value unchanged and does not say which end of the range was
  // passed, so the direction has to come from the text.
  if (ec == std::errc::result_out_of_range) {
    // Beyond the range: too large reads as an infinity, too small as zero.
    value = decimal_order(text) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  }
  if (negate) value = -value;
  return constant_node(BsonExpressionType::Double, BsonValue(value), format_double_source(value));
}

// Accumulates the digits as an unsigned magnitude and applies the sign last. The token must hold
// ASCII digits only, which read_number ensures for Int tokens.
std::expected<BsonExpression, ParseError> parse_int(const Token& token, bool negate) {
  std::uint64_t magnitude = 0;
  for (char c : token.value) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the sum never passes the int64 maximum. With 922337203685477580
    // read so far, a next digit 7 gives the limit 922337203685477580 and passes; a digit 8 gives
    // 922337203685477579 and is refused.
    if (magnitude > (static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - digit) / 10) {
      return std::unexpected(unexpected_token("invalid int", token));
    }
    magnitude = magnitude * 10 + digit;
  }
  std::int64_t value = static_cast<std::int64_t>(magnitude);
  // Cannot overflow, since the magnitude is at most the int64 maximum.
  if (negate) value = -value;
  // The value takes the narrowest integer type that holds it: 2147483647 becomes a 32-bit value
  // and 2147483648 a 64-bit one.
  BsonValue constant =
      value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max()
          ? BsonValue(static_cast<std::int32_t>(value))
          : BsonValue(value);
  return constant_node(BsonExpressionType::Int, std::move(constant), std::to_string(value));
}

ParseError sequence_error(std::string_view where) {
  return ParseError("Scalar expression is expected, but sequence is provided at " + std::string(where));
}

// Builds the node of one operator table entry from its two operands.
std::expected<BsonExpression, ParseError> build_operator(const OperatorEntry& entry, BsonExpression left,
                                                         BsonExpression right) {
  const std::string key(entry.key);
  // Such entries stay in the table so that the operator is recognised and refused by name when it
  // is combined.
  if (entry.mode == OperatorMode::Unsupported) {
    return std::unexpected(ParseError("Unsupported expression: operator " + key + " is unsupported"));
  }
  if (entry.mode == OperatorMode::Plain) {
    // A plain operator compares or computes with one value on each side, so a sequence is an error
    // here. The ANY and ALL forms take the other branch, where a scalar left hand is turned into a
    // sequence instead.
    if (!left.is_scalar()) {
      return std::unexpected(sequence_error("left hand of " + key + " (`" + left.source + "`)"));
    }
  } else {
    if (left.is_scalar() && left.starts_with_between_bounds) {
      // "x ALL BETWEEN 1 AND 2 ANY BETWEEN 3 AND 4" gives ANY BETWEEN the bounds
      // [1, 2] as its left hand; their text "1 AND 2" cannot be written inside
      // ITEMS(...) without reading back as a logical AND.
      return std::unexpected(ParseError("Unsupported expression: the bounds of BETWEEN (`" + left.source +
                                        "`) cannot be the left hand of " + key));
    }
    left = std::move(left).to_sequence();
  }
  // The right hand must be scalar in both modes; ANY and ALL range over the left hand only.
  if (!right.is_scalar()) {
    return std::unexpected(sequence_error("right hand of " + key + " (`" + right.source + "`)"));
  }

  BsonExpression node;
  node.type = entry.expression_type;
  // The result is constant only if both sides are, while a single side that uses the source is
  // enough to make the whole node use it.
  node.is_immutable = left.is_immutable && right.is_immutable;
  node.use_source = left.use_source || right.use_source;
  node.fields = left.fields;
  node.fields.merge(right.fields);
  node.height = 1 + std::max(left.height, right.height);
  // The text of the node begins with the text of its left hand, so the flag follows the left side
  // only.
  node.starts_with_between_bounds = left.starts_with_between_bounds;
  node.source = left.source;
  // Word keys get a space at a letter edge. "ANY=" therefore gives "x ANY=1", and "ANY BETWEEN"
  // gives "x ANY BETWEEN 1 AND 2".
  if (starts_with_ascii_letter(key)) node.source += ' ';
  node.source += key;
  if (ends_with_ascii_letter(key)) node.source += ' ';
  // "1- -2", not "1--2", which would read back as 1 and a comment.
  if (key.back() == '-' && right.source.starts_with('-')) node.source += ' ';
  node.source += right.source;

  // The evaluators are taken from both operands here, before the operands are moved into the node
  // below. Swapping the two steps would read moved-from expressions. And and Or have their own
  // builders and are tested before the mode.
  if (entry.expression_type == BsonExpressionType::And) {
    node.expression.fn = make_and(left.expression.scalar(), right.expression.scalar());
  } else if (entry.expression_type == BsonExpressionType::Or) {
    node.expression.fn = make_or(left.expression.scalar(), right.expression.scalar());
  } else if (entry.mode == OperatorMode::AnyAll) {
    node.expression.fn =
        make_any_all_operator(entry.expression_type, entry.all, left.expression.sequence(), right.expression.scalar());
  } else {
    node.expression.fn =
        make_plain_operator(entry.expression_type, left.expression.scalar(), right.expression.scalar());
  }
  node.left = std::make_unique<BsonExpression>(std::move(left));
  node.right = std::make_unique<BsonExpression>(std::move(right));
  return node;
}

// Reads the next operator key, or nothing when the expression ends here.
std::expected<std::optional<std::string>, ParseError> read_operator(Tokenizer& tokenizer) {
  // The look-ahead leaves a token that is no operator unread, so the caller can still meet its
  // closing bracket or comma. The key is copied before read_token, which moves the looked-ahead
  // token away and leaves this reference stale.
  const Token& ahead = tokenizer.look_ahead(true);
  if (ahead.is_operand()) {
    std::string key = to_ascii_upper(ahead.value);
    tokenizer.read_token(true);
    return key;
  }
  // ANY and ALL are prefixes, not operators, so the next token must complete the key: "any ="
  // becomes "ANY=" and "all like" becomes "ALL LIKE". The spelling has to match the table keys
  // exactly.
  if (!ahead.is_word("ALL") && !ahead.is_word("ANY")) return std::nullopt;
  std::string key = to_ascii_upper(ahead.value);
  tokenizer.read_token(true);
  const Token& op = tokenizer.read_token(true);
  if (!op.is_operand()) return std::unexpected(unexpected_token("Expected valid operand", op));
  if (starts_with_ascii_letter(op.value)) key += ' ';
  key += to_ascii_upper(op.value);
  // ANY and ALL have no logical or arithmetic forms: "ANY AND" would be a key
  // that no operator could ever take.
  if (find_operator(key) == nullptr) return std::unexpected(unexpected_token("Expected valid operand", op));
  return key;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

ParseResult parse_array_literal(Tokenizer& tokenizer, DocumentScope scope) {
  BsonExpression node;
  node.type = BsonExpressionType::Array;
  node.source = "[";
  std::vector<ScalarFn> elements;
  std::size_t height = 0;
  // The empty array is handled first, because the loop below expects an element before each
  // separator. It ends with height 1.
  if (tokenizer.look_ahead(true).type == TokenType::CloseBracket) {
    tokenizer.read_token(true);
    node.source += ']';
  } else {
    for (;;) {
      // A closing bracket is still due at this point, so having no text left is an error already,
      // reported more clearly than by the element parser.
      if (auto eof = tokenizer.check_eof(); !eof) return std::unexpected(eof.error());
      auto element = parse_binary(tokenizer, scope);
      if (!element) return std::unexpected(element.error());
      // An element is a single value, so an expression that yields a sequence is converted before
      // its text and evaluator are taken.
      BsonExpression scalar = std::move(*element).to_scalar();
      node.source += scalar.source;
      node.is_immutable = node.is_immutable && scalar.is_immutable;
      node.use_source = node.use_source || scalar.use_source;
      node.fields.merge(scalar.fields);
      height = std::max(height, scalar.height);
      elements.push_back(scalar.expression.scalar());
      auto separator = tokenizer.read_token(true).expect_either(TokenType::Comma, TokenType::CloseBracket);
      if (!separator) return std::unexpected(separator.error());
      // The separator is written without the whitespace around it, so "[ 1 , 2 ]" is stored as
      // "[1,2]".
      node.source += separator->value;
      if (separator->type == TokenType::CloseBracket) break;
    }
  }
  node.height = height + 1;
  node.expression.fn = make_array_literal(std::move(elements));
  return node;
}

// Handles an asterisk in operand position; one that follows an operand is taken by read_operator
// as multiplication. Alone it stands for the source sequence, and with a path behind it for a MAP
// over that sequence.
ParseResult parse_source_or_map(Tokenizer& tokenizer) {
  BsonExpression node;
  node.type = BsonExpressionType::Source;
  node.is_immutable = true;
  node.use_source = true;
  node.fields.insert("$");
  node.source = "*";
  node.expression.fn = make_source();
  // Whitespace is not skipped here, so the period must touch the asterisk for the path form.
  if (tokenizer.look_ahead(false).type != TokenType::Period) return node;
  tokenizer.read_token(false);
  auto body = parse_single(tokenizer, DocumentScope::Source);
  if (!body) return std::unexpected(body.error());
  // The text is built while the body still owns its source, because the next line moves the body
  // away. A body with the text "@.a" gives "MAP(*=>@.a)".
  std::string text = "MAP(*=>" + body->source + ")";
  return make_map_node(std::move(node), std::move(*body), std::move(text));
}

// Returns the inner node itself, without a node for the group, so parentheses add to the nesting
// count but not to the height.
ParseResult parse_group(Tokenizer& tokenizer, DocumentScope scope) {
  auto inner = parse_binary(tokenizer, scope);
  if (!inner) return inner;
  if (auto close = tokenizer.read_token(true).expect(TokenType::CloseParenthesis); !close) {
    return std::unexpected(close.error());
  }
  // The parentheses are kept in the text because the tree shape depends on them: without them
  // "(1+2)*3" would be stored as "1+2*3" and could be combined differently when read again.
  inner->source = "(" + inner->source + ")";
  return inner;
}

// Chooses the operand form from its first token. A break means that no form matched here, and
// parse_path gets the next try with that token still current or, for an "@" or a word, with only a
// look-ahead done.
ParseResult parse_single_unguarded(Tokenizer& tokenizer, DocumentScope scope) {
  // A copy, since later reads overwrite the token the tokenizer refers to, and the final error
  // message needs the first one.
  const Token token = tokenizer.read_token(true);
  switch (token.type) {
    case TokenType::Minus: {
      // A minus belongs to a number only when it touches it: "-5" is one constant, while "- 5"
      // shows a whitespace token here and falls through to parse_path.
      const Token& ahead = tokenizer.look_ahead(false);
      if (ahead.type == TokenType::Double) return parse_double(tokenizer.read_token(false), true);
      if (ahead.type == TokenType::Int) return parse_int(tokenizer.read_token(false), true);
      break;
    }
    case TokenType::Double: return parse_double(token, false);
    case TokenType::Int: return parse_int(token, false);
    case TokenType::String: {
      std::string source;
      write_quoted(token.value, source);
      return constant_node(BsonExpressionType::String, BsonValue(token.value), std::move(source));
    }
    case TokenType::Asterisk: return parse_source_or_map(tokenizer);
    case TokenType::OpenBrace: {
      auto document = parse_document(tokenizer, scope);
      if (!document) return std::unexpected(document.error());
      return std::move(**document);
    }
    case TokenType::OpenBracket: return parse_array_literal(tokenizer, scope);
    case TokenType::At: {
      // A name or number directly after the sign makes a parameter, such as "@name" or "@0".
      // Anything else, such as "@.a", is left to parse_path. A parameter is not immutable because
      // its value is not part of the text.
      const Token& ahead = tokenizer.look_ahead(false);
      if (ahead.type == TokenType::Word || ahead.type == TokenType::Int) {
        std::string name = tokenizer.read_token(false).value;
        BsonExpression node;
        node.type = BsonExpressionType::Parameter;
        node.is_immutable = false;
        node.source = "@" + name;
        node.expression.fn = make_parameter(std::move(name));
        return node;
      }
      break;
    }
    case TokenType::OpenParenthesis: return parse_group(tokenizer, scope);
    case TokenType::Word: {
      // The literals are matched without regard to case and before the call check, so they win
      // over a function or a bare field of the same name.
      if (token.is_word("true") || token.is_word("false")) {
        const bool value = token.is_word("true");
        return constant_node(BsonExpressionType::Boolean, BsonValue(value), value ? "true" : "false");
      }
      if (token.is_word("null")) return constant_node(BsonExpressionType::Null, BsonValue(), "null");
      // The parenthesis may stand apart from the name, as in "MAP (". This look-ahead also
      // discards whitespace after the word, so parse_path will not see it. An empty result from
      // the chosen parser lets the word be tried as a path.
      if (tokenizer.look_ahead(true).type == TokenType::OpenParenthesis) {
        const std::string upper = to_ascii_upper(token.value);
        OptionalParseResult form;
        if (upper == "MAP") {
          form = parse_map(tokenizer, scope);
        } else if (upper == "FILTER") {
          form = parse_filter(tokenizer, scope);
        } else if (upper == "SORT") {
          form = parse_sort(tokenizer, scope);
        } else {
          form = parse_method_call(tokenizer, scope);
        }
        if (!form) return std::unexpected(form.error());
        if (*form) return std::move(**form);
      }
      break;
    }
    default: break;
  }
  auto path = parse_path(tokenizer, scope);
  if (!path) return std::unexpected(path.error());
  if (*path) return std::move(**path);
  return std::unexpected(unexpected_token("not a expression", token));
}

}  // namespace

void write_quoted(std::string_view text, std::string& out) {
  // Backslashes are escaped too, so that the text reads back as the same
  // string; NUL is written as an escape so that a source never holds one.
  out += '"';
  // Going byte by byte is enough: in UTF-8 the three bytes tested here never occur inside a longer
  // character. Other control characters are copied raw, and read_string takes them back unchanged.
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\0') {
      out += "\\u0000";
    } else {
      out += c;
    }
  }
  out += '"';
}

// Must stay in step with next_token and read_word in the tokenizer. If this accepted more than
// they do, a name written without quotes would read back as several tokens.
bool is_plain_word(std::string_view text) {
  // Exactly the texts that read back as one Word: a "$" starts a word only when
  // a letter, "$" or "_" follows it, so "$" and "$1" need quotes.
  std::size_t pos = 0;
  std::size_t count = 0;
  bool dollar_first = false;
  while (pos < text.size()) {
    auto decoded = base::unicode::decode_utf8(text, pos);
    if (!decoded) return false;
    const char32_t c = decoded->code_point;
    const bool letter = c == U'_' || base::unicode::is_letter(c);
    bool ok = false;
    if (count == 0) {
      ok = letter || c == U'$';
      dollar_first = c == U'$';
    } else if (count == 1 && dollar_first) {
      ok = letter || c == U'$';
    } else {
      ok = letter || c == U'$' || base::unicode::is_digit(c);
    }
    if (!ok) return false;
    ++count;
    pos += decoded->length;
  }
  // The empty text fails with 0 > 0 and a lone "$" with 1 > 1, while "a" passes with 1 > 0 and
  // "$a" with 2 > 1.
  return count > (dollar_first ? 1u : 0u);
}

// Height needs its own limit beside the nesting count: "1+1+1+1" never nests its operands, yet
// each operator folded onto the left adds one level to the tree.
std::expected<void, ParseError> check_height(const BsonExpression& expression) {
  if (expression.height <= kMaxHeight) return {};
  return std::unexpected(
      ParseError("Expression is nested too deeply (more than " + std::to_string(kMaxHeight) + " levels)"));
}

// The caller supplies the finished text. The source must already be a sequence, since its sequence
// evaluator is taken. Unlike an operator node, this one does not keep its two parts as left and
// right.
BsonExpression make_map_node(BsonExpression source, BsonExpression body, std::string text) {
  BsonExpression node;
  node.type = BsonExpressionType::Map;
  node.is_immutable = source.is_immutable && body.is_immutable;
  node.use_source = source.use_source || body.use_source;
  node.fields = source.fields;
  node.fields.merge(body.fields);
  node.height = 1 + std::max(source.height, body.height);
  node.source = std::move(text);
  node.expression.fn = *build_map(source.expression.sequence(), body.expression, {});
  return node;
}

ParseResult parse_single(Tokenizer& tokenizer, DocumentScope scope) {
  // Lives until the operand is complete, so everything parsed inside it counts as one level
  // deeper. Checking before the dispatch stops the recursion itself.
  NestingGuard guard(tokenizer);
  if (guard.too_deep()) return std::unexpected(too_deep_error());
  auto result = parse_single_unguarded(tokenizer, scope);
  if (result) {
    if (auto height = check_height(*result); !height) return std::unexpected(height.error());
  }
  return result;
}

// Works in two passes. The first fills operands and keys, with always one operand more than keys
// once an operand has been read; the second folds neighbours until one node is left. With "*"
// ahead of "+" in the table, "1+2*3" first becomes [1, 2*3] with the key "+", then a single sum.
ParseResult parse_binary(Tokenizer& tokenizer, DocumentScope scope) {
  auto first = parse_single(tokenizer, scope);
  if (!first) return first;
  std::vector<BsonExpression> operands;
  std::vector<std::string> keys;
  operands.push_back(std::move(*first));

  for (;;) {
    auto key = read_operator(tokenizer);
    if (!key) return std::unexpected(key.error());
    if (!*key) break;
    // Combining is quadratic in the operator count, and a chain longer than
    // kMaxHeight cannot stay within that height anyway.
    if (keys.size() >= kMaxHeight) {
      return std::unexpected(ParseError("Expression is nested too deeply (more than " + std::to_string(kMaxHeight) +
                                        " operators in a row)"));
    }
    auto operand = parse_single(tokenizer, scope);
    if (!operand) return std::unexpected(operand.error());
    // Matches the plain, ANY and ALL forms alike. The first AND after the lower bound belongs to
    // BETWEEN and is consumed here, so in "x BETWEEN 1 AND 2 AND y" only the second one is a
    // logical AND. Each bound is one operand: "BETWEEN 1+1 AND 3" fails at the plus, "BETWEEN
    // (1+1) AND 3" does not.
    if (ends_with(**key, "BETWEEN")) {
      const Token& word = tokenizer.read_token(true);
      if (!word.is_word("AND")) return std::unexpected(unexpected_token("expected AND", word));
      auto upper = parse_single(tokenizer, scope);
      if (!upper) return std::unexpected(upper.error());
      BsonExpression& lower = *operand;
      for (const BsonExpression* bound : {&lower, &*upper}) {
        if (!bound->is_scalar()) {
          return std::unexpected(sequence_error("right hand of BETWEEN (`" + bound->source + "`)"));
        }
      }
      // Both bounds are packed into a two-element array, so that BETWEEN has one right operand and
      // fits the same folding as the other operators.
      BsonExpression bounds;
      bounds.type = BsonExpressionType::Array;
      bounds.is_immutable = lower.is_immutable && upper->is_immutable;
      bounds.use_source = lower.use_source || upper->use_source;
      bounds.fields = lower.fields;
      bounds.fields.merge(upper->fields);
      bounds.height = 1 + std::max(lower.height, upper->height);
      // Written without brackets, so that the finished node reads "x BETWEEN 1 AND 2" again.
      bounds.source = lower.source + " AND " + upper->source;
      bounds.starts_with_between_bounds = true;
      bounds.expression.fn = make_array_literal({lower.expression.scalar(), upper->expression.scalar()});
      operand = std::move(bounds);
    }
    operands.push_back(std::move(*operand));
    keys.push_back(std::move(**key));
  }

  // The order of the table is the precedence: one entry is folded completely before the next is
  // looked at. Within an entry the leftmost match goes first, so "10-2-3" becomes (10-2)-3.
  for (const OperatorEntry& entry : operator_table()) {
    for (;;) {
      auto it = std::find(keys.begin(), keys.end(), entry.key);
      if (it == keys.end()) break;
      const auto i = static_cast<std::size_t>(it - keys.begin());
      auto node = build_operator(entry, std::move(operands[i]), std::move(operands[i + 1]));
      if (!node) return std::unexpected(node.error());
      if (auto height = check_height(*node); !height) return std::unexpected(height.error());
      // The result replaces the left operand and the right one is erased together with its key,
      // which keeps key i between operands i and i + 1.
      operands[i] = std::move(*node);
      operands.erase(operands.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      keys.erase(it);
    }
  }
  // Once every key has been folded, the one remaining operand is the whole expression.
  return std::move(operands.front());
}

}  // namespace litedb::expression
