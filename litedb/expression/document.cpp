// Document literals: "{ name: $.Name, size: $.a + 1 }" and the short form
// "{ Path }", which copies that field of the root document.

#include <algorithm>

#include "litedb/expression/detail/evaluators.hpp"
#include "litedb/expression/detail/parser.hpp"

namespace litedb::expression {

namespace {

// Pairs two parallel lists: keys_[i] names the result of values_[i], so both vectors must have the
// same length. No state is kept between calls, which lets several threads share one evaluator.
class DocumentLiteralEvaluator final : public ScalarEvaluator {
 public:
  DocumentLiteralEvaluator(std::vector<std::string> keys, std::vector<ScalarFn> values)
      : keys_(std::move(keys)), values_(std::move(values)) {}

  ValueResult eval(const EvalContext& context) const override {
    BsonDocument document;
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      auto value = values_[i]->eval(context);
      if (!value) return value;
      // The charge comes before the copy, so a spent budget stops the work first. In "{ a: $, b: $
      // }" the root is copied twice and paid for twice.
      if (auto step = context.charge_copy(**value); !step) return std::unexpected(std::move(step.error()));
      // Keys were checked for NUL when the literal was parsed.
      document.insert(keys_[i], **value);
    }
    return context.alloc(BsonValue(std::move(document)));
  }

 private:
  std::vector<std::string> keys_;
  std::vector<ScalarFn> values_;
};

void append_key(std::string_view key, std::string& out) {
  if (is_plain_word(key)) {
    out += key;
  } else {
    write_quoted(key, out);
  }
}

}  // namespace

ScalarFn make_document_literal(std::vector<std::string> keys, std::vector<ScalarFn> values) {
  return std::make_shared<DocumentLiteralEvaluator>(std::move(keys), std::move(values));
}

// Returns nullopt with nothing read when the current token is not "{", so the caller can try
// another form. On success the closing brace is the current token.
OptionalParseResult parse_document(Tokenizer& tokenizer, DocumentScope scope) {
  if (tokenizer.current().type != TokenType::OpenBrace) return std::nullopt;
  BsonExpression node;
  node.type = BsonExpressionType::Document;
  node.source = "{";
  std::vector<std::string> keys;
  std::vector<ScalarFn> values;
  std::size_t height = 0;

  if (tokenizer.look_ahead(true).type == TokenType::CloseBrace) {
    tokenizer.read_token(true);
    node.source += '}';
  } else {
    for (;;) {
      // For "{a" the look-ahead above has already moved the read position to the end, so this
      // fails although the key token is still held.
      if (auto eof = tokenizer.check_eof(); !eof) return std::unexpected(eof.error());
      const Token& key_token = tokenizer.read_token(true);
      // expect_either takes two types, so String is let through first. A "}" after a comma is
      // refused here, so "{a,}" does not parse.
      if (key_token.type != TokenType::String) {
        if (auto key = key_token.expect_either(TokenType::Word, TokenType::Int); !key) {
          return std::unexpected(key.error());
        }
      }
      // Copied because the next read_token call replaces the current token.
      std::string key = key_token.value;
      // A document key cannot hold NUL ('\u0000' or a lone surrogate in a
      // string key); refuse it here rather than when the document is built.
      if (key.find('\0') != std::string::npos) {
        return std::unexpected(ParseError("Key contains null char, which is disallowed for bson"));
      }
      append_key(key, node.source);
      node.source += ':';

      BsonExpression value;
      // Both branches must leave the separator as the current token. After a full value it still
      // has to be read; in the short form this call has already read it.
      if (tokenizer.read_token(true).type == TokenType::Colon) {
        auto parsed = parse_binary(tokenizer, scope);
        if (!parsed) return std::unexpected(parsed.error());
        value = std::move(*parsed);
        tokenizer.read_token(true);
      } else {
        value.type = BsonExpressionType::Path;
        // The short form starts at the root document whatever the scope is.
        ScalarFn fn = make_root();
        if (!key.empty()) fn = make_member(std::move(fn), key);
        value.expression.fn = std::move(fn);
        value.fields.insert(key);
        value.height = 2;
        if (is_plain_word(key)) {
          value.source = "$." + key;
        } else {
          value.source = "$.[";
          write_quoted(key, value.source);
          value.source += ']';
        }
      }
      // The evaluator list holds scalars only, so a sequence is wrapped: $.b[*] becomes
      // ARRAY($.b[*]). This must precede the lines below because it changes the text and adds one
      // to the height.
      value = std::move(value).to_scalar();
      node.is_immutable = node.is_immutable && value.is_immutable;
      node.use_source = node.use_source || value.use_source;
      node.fields.merge(value.fields);
      height = std::max(height, value.height);
      node.source += value.source;
      keys.push_back(std::move(key));
      values.push_back(value.expression.scalar());

      auto separator = tokenizer.current().expect_either(TokenType::Comma, TokenType::CloseBrace);
      if (!separator) return std::unexpected(separator.error());
      node.source += separator->value;
      if (separator->type == TokenType::CloseBrace) break;
    }
  }
  // "{}" has height 1; "{ a }" has height 3, one above the member read and the root beneath it.
  node.height = height + 1;
  node.expression.fn = make_document_literal(std::move(keys), std::move(values));
  return node;
}

}  // namespace litedb::expression
