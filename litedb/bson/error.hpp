#pragma once
// The error records of the LiteDB code:
//   ParseError - parsing an expression;
//   DbError    - database operations and expression evaluation;
//   FileError  - reading a data file into memory.
// DbError and FileError hold one owned heap record, so a result that may carry
// one stays a pointer wide. Copies are deep.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/io_error.hpp"
#include "litedb/bson/value.hpp"

namespace litedb::bson {

class ParseError {
 public:
  explicit ParseError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  // The display text: the message alone.
  const std::string& to_string() const { return message_; }
  // ParseError("<message>")
  std::string debug_string() const;
  friend bool operator==(const ParseError&, const ParseError&) = default;

 private:
  std::string message_;
};

enum class DbErrorKind {
  Eval,
  InvalidIndexKeyType,
  IndexKeySizeExceeded,
  DuplicatedIndexKey,
  IndexAlreadyExists,
  InvalidFieldType,
};

class DbError {
 public:
  // message = "executing: " + text
  static DbError eval(std::string_view text);
  static DbError invalid_index_key_type();
  static DbError index_key_size_exceeded();
  static DbError duplicated_index_key(std::string index, BsonValue key);
  static DbError index_already_exists(std::string name);
  static DbError invalid_field_type(std::string field, BsonValue value);

  DbError(const DbError& other);
  DbError& operator=(const DbError& other);
  DbError(DbError&&) noexcept;
  DbError& operator=(DbError&&) noexcept;
  ~DbError();

  DbErrorKind kind() const;
  // Eval: the message; DuplicatedIndexKey: the index name; IndexAlreadyExists:
  // the name; InvalidFieldType: the field; empty otherwise.
  const std::string& text() const;
  // DuplicatedIndexKey: the key; InvalidFieldType: the value; Null otherwise.
  const BsonValue& value() const;

  // Eval("executing: ..."), DuplicatedIndexKey { index: "i", key: Int32(1) }, ...
  std::string debug_string() const;

 private:
  struct Record;
  explicit DbError(std::unique_ptr<Record> record);
  std::unique_ptr<Record> record_;
};

enum class FileErrorKind {
  InvalidDatabase,
  InvalidPage,
  InvalidBson,
  BadReference,
  NoIdIndex,
  Expression,
};

class FileError {
 public:
  static FileError invalid_database();
  static FileError invalid_page(std::uint32_t page);
  static FileError invalid_bson();
  static FileError bad_reference();
  static FileError no_id_index();
  static FileError expression(ParseError error);

  FileError(const FileError& other);
  FileError& operator=(const FileError& other);
  FileError(FileError&&) noexcept;
  FileError& operator=(FileError&&) noexcept;
  ~FileError();

  FileErrorKind kind() const;
  // InvalidPage: the page number; 0 otherwise.
  std::uint32_t page() const;
  // Expression: the parse error; nullptr otherwise.
  const ParseError* parse_error() const;

  // "Invalid database", "Invalid page at 7", "Invalid BSON", "Bad reference",
  // "No _id index found for collection", or the parse error's message alone.
  std::string to_string() const;
  // InvalidPage(7), Expression(ParseError("...")), InvalidBson, ...
  std::string debug_string() const;

  // An I/O error of kind InvalidData with the display text as its message.
  base::IoError into_io_error() const;

 private:
  struct Record;
  explicit FileError(std::unique_ptr<Record> record);
  std::unique_ptr<Record> record_;
};

}  // namespace litedb::bson
