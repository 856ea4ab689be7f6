#pragma once
// The expression grammar. Every parse function takes the tokenizer and the
// document scope of its caller; each node it builds carries a canonical source
// text that parses back to the same text.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "litedb/expression/detail/tokenizer.hpp"
#include "litedb/expression/expression.hpp"

namespace litedb::expression {

// What a bare word means and which paths record their field names.
enum class DocumentScope : std::uint8_t {
  Source = 0,   // after "*." and in forms over "*": a bare word is @.word, recorded
  Root = 1,     // the top level: a bare word is $.word
  Current = 2,  // brackets and form bodies over values: a bare word is @.word
};

using ParseResult = std::expected<BsonExpression, ParseError>;
// No node when the construct does not start here (nothing is consumed then).
using OptionalParseResult = std::expected<std::optional<BsonExpression>, ParseError>;

// Nesting of operands (groups, arrays, documents, calls, brackets) and the
// depth of the evaluator tree are bounded so that hostile texts cannot exhaust
// the stack while parsing, evaluating or dropping an expression.
inline constexpr std::size_t kMaxNesting = 256;
inline constexpr std::size_t kMaxHeight = 1024;

// A whole expression: operands joined by binary operators, combined in the
// fixed order of the operator table.
ParseResult parse_binary(Tokenizer& tokenizer, DocumentScope scope);
// One operand.
ParseResult parse_single(Tokenizer& tokenizer, DocumentScope scope);

// A double quote, the text with every double quote preceded by a backslash,
// and a closing double quote; nothing else is escaped.
void write_quoted(std::string_view text, std::string& out);
// A letter, "$" or "_", then letters, decimal digits, "$" or "_".
bool is_plain_word(std::string_view text);

OptionalParseResult parse_path(Tokenizer& tokenizer, DocumentScope scope);
// Reads one field name at the current token and appends its text to `source`;
// empty when the current token is neither a Word nor "[".
std::expected<std::string, ParseError> read_field_name(Tokenizer& tokenizer, std::string& source);
OptionalParseResult parse_document(Tokenizer& tokenizer, DocumentScope scope);
OptionalParseResult parse_method_call(Tokenizer& tokenizer, DocumentScope scope);
OptionalParseResult parse_map(Tokenizer& tokenizer, DocumentScope scope);
OptionalParseResult parse_filter(Tokenizer& tokenizer, DocumentScope scope);
OptionalParseResult parse_sort(Tokenizer& tokenizer, DocumentScope scope);

// Fails once an expression grows deeper than kMaxHeight.
std::expected<void, ParseError> check_height(const BsonExpression& expression);

// The MAP node over a sequence source and a body, with the given text.
BsonExpression make_map_node(BsonExpression source, BsonExpression body, std::string text);

}  // namespace litedb::expression
