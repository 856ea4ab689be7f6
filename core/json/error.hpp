#pragma once
// The error of the JSON reader: a kind the callers branch on (the end of input
// maps to UnexpectedEof, everything else to InvalidData), the message, the path
// of the value being read and the position where reading stopped.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/io_error.hpp"

namespace brumo_vpm::json {

enum class ErrorKind {
  Syntax,  // malformed JSON
  Eof,     // the input ended inside a value or before one
  Data,    // well-formed JSON that the record does not accept
};

class Error {
 public:
  Error(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  ErrorKind kind() const { return kind_; }
  // The message alone: "missing field `name`".
  const std::string& message() const { return message_; }
  // The value path: "userRepos[2].url"; empty at the top level.
  const std::string& path() const { return path_; }
  // 1-based line, and the bytes consumed since the last line feed; line 0
  // when the position is not known.
  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }

  Error& set_path(std::string path) {
    path_ = std::move(path);
    return *this;
  }
  Error& set_position(std::size_t line, std::size_t column) {
    line_ = line;
    column_ = column;
    return *this;
  }

  // The message with its position: "EOF while parsing a value at line 3 column 0".
  std::string message_with_position() const;
  // The full text: "userRepos[2].url: <message> at line 4 column 17", the path
  // and its ": " left out at the top level.
  std::string to_string() const;

  // The I/O error of a failed read: UnexpectedEof for the end of input,
  // InvalidData otherwise, with to_string() as the message.
  base::IoError to_io_error() const;

 private:
  ErrorKind kind_;
  std::string message_;
  std::string path_;
  std::size_t line_ = 0;
  std::size_t column_ = 0;
};

template <class T>
using Result = std::expected<T, Error>;

// How a found value is worded in type and value errors.
std::string describe_string(std::string_view text);  // string "a\"b"
std::string debug_quoted(std::string_view text);     // "a\"b" (the same quoting without the word)
std::string describe_integer(std::int64_t value);    // integer `-5`
std::string describe_integer(std::uint64_t value);   // integer `5`
std::string describe_float(double value);            // floating point `1000.0`
std::string describe_bool(bool value);               // boolean `true`

// The text between the quotes of describe_string: backslash, quote, \t \r \n
// \0 escaped; other control characters, combining marks and unprintable
// characters as \u{hex}. Invalid UTF-8 bytes come out as \x{hex}.
void append_debug_escaped(std::string& out, std::string_view text);

// A double in plain decimal, the shortest digits that read back to the same
// value, never an exponent, ".0" appended when there is no decimal point.
std::string plain_decimal(double value);

// Message builders shared by the reader and the record helpers.
std::string invalid_type_message(std::string_view found, std::string_view expected);
std::string invalid_value_message(std::string_view found, std::string_view expected);
std::string invalid_length_message(std::size_t length, std::string_view expected);
std::string missing_field_message(std::string_view field);
std::string duplicate_field_message(std::string_view field);

}  // namespace brumo_vpm::json
