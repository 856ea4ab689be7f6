#pragma once
// Placeholder until the shared error records land.
#include <string>
namespace litedb::expression {
class ParseError {
 public:
  explicit ParseError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
 private:
  std::string message_;
};
}  // namespace litedb::expression
