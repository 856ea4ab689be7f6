/*
 * Builds, copies and prints the errors for parsing, database operations and database files.
 * DbError and FileError each keep their data in a heap record that named factories fill, setting
 * the fields their kind uses and leaving the others at defaults. Copying clones the record, while
 * moving hands it over and leaves the source without one, so a moved-from error may only be
 * destroyed or assigned to. Accessors and printers read the record directly, and the printers
 * choose their wording by its kind.
 */
#include "litedb/bson/error.hpp"

#include <optional>

#include <fmt/format.h>

namespace litedb::bson {

std::string ParseError::debug_string() const {
  std::string out = "ParseError(";
  append_debug_quoted(out, message_);
  out.push_back(')');
  return out;
}

// --- DbError ------------------------------------------------------------------

struct DbError::Record {
  // Decides which of the two fields below carry anything.
  DbErrorKind kind;
  // The message for Eval, the index name for the two index-name kinds, the field name for
  // InvalidFieldType; otherwise empty.
  std::string text;
  // The duplicated key or the offending field value; Null for the other kinds.
  BsonValue value;
};

// Takes ownership of the record, which must not be null: accessors dereference it unchecked.
DbError::DbError(std::unique_ptr<Record> record) : record_(std::move(record)) {}
DbError::DbError(const DbError& other) : record_(std::make_unique<Record>(*other.record_)) {}
DbError& DbError::operator=(const DbError& other) {
  // The clone is complete before the old record is released, so a failed allocation leaves this
  // error as it was.
  if (this != &other) record_ = std::make_unique<Record>(*other.record_);
  return *this;
}
DbError::DbError(DbError&&) noexcept = default;
DbError& DbError::operator=(DbError&&) noexcept = default;
// Defaulted here, where Record is a complete type, because unique_ptr needs that to delete it.
DbError::~DbError() = default;

// The prefix becomes part of the stored text: eval("x") makes text() return "executing: x", and
// debug_string quotes that whole.
DbError DbError::eval(std::string_view text) {
  return DbError(std::make_unique<Record>(Record{DbErrorKind::Eval, fmt::format("executing: {}", text), {}}));
}
DbError DbError::invalid_index_key_type() {
  return DbError(std::make_unique<Record>(Record{DbErrorKind::InvalidIndexKeyType, {}, {}}));
}
DbError DbError::index_key_size_exceeded() {
  return DbError(std::make_unique<Record>(Record{DbErrorKind::IndexKeySizeExceeded, {}, {}}));
}
DbError DbError::duplicated_index_key(std::string index, BsonValue key) {
  return DbError(std::make_unique<Record>(Record{DbErrorKind::DuplicatedIndexKey, std::move(index), std::move(key)}));
}
DbError DbError::index_already_exists(std::string name) {
  return DbError(std::make_unique<Record>(Record{DbErrorKind::IndexAlreadyExists, std::move(name), {}}));
}
DbError DbError::invalid_field_type(std::string field, BsonValue value) {
  return DbError(std::make_unique<Record>(Record{DbErrorKind::InvalidFieldType, std::move(field), std::move(value)}));
}

DbErrorKind DbError::kind() const { return record_->kind; }
const std::string& DbError::text() const { return record_->text; }
// Like text(), refers into the record, so the reference ends when this error is assigned to, moved
// away and destroyed, or destroyed itself.
const BsonValue& DbError::value() const { return record_->value; }

// Kinds without data print as a bare name, the others with their fields. A duplicate of Int32 1 in
// index "age" reads DuplicatedIndexKey { index: "age", key: Int32(1) }.
std::string DbError::debug_string() const {
  std::string out;
  switch (record_->kind) {
    case DbErrorKind::Eval:
      out = "Eval(";
      append_debug_quoted(out, record_->text);
      out.push_back(')');
      break;
    case DbErrorKind::InvalidIndexKeyType: out = "InvalidIndexKeyType"; break;
    case DbErrorKind::IndexKeySizeExceeded: out = "IndexKeySizeExceeded"; break;
    case DbErrorKind::DuplicatedIndexKey:
      out = "DuplicatedIndexKey { index: ";
      append_debug_quoted(out, record_->text);
      out += ", key: ";
      record_->value.append_debug(out);
      out += " }";
      break;
    case DbErrorKind::IndexAlreadyExists:
      out = "IndexAlreadyExists(";
      append_debug_quoted(out, record_->text);
      out.push_back(')');
      break;
    case DbErrorKind::InvalidFieldType:
      out = "InvalidFieldType { field: ";
      append_debug_quoted(out, record_->text);
      out += ", value: ";
      record_->value.append_debug(out);
      out += " }";
      break;
  }
  return out;
}

// --- FileError ----------------------------------------------------------------

struct FileError::Record {
  FileErrorKind kind;
  // Set for InvalidPage only. Since 0 is also the default, kind has to be consulted before
  // trusting it.
  std::uint32_t page = 0;
  // Engaged exactly when the kind is Expression; both printers depend on that.
  std::optional<ParseError> parse_error;
};

FileError::FileError(std::unique_ptr<Record> record) : record_(std::move(record)) {}
FileError::FileError(const FileError& other) : record_(std::make_unique<Record>(*other.record_)) {}
FileError& FileError::operator=(const FileError& other) {
  if (this != &other) record_ = std::make_unique<Record>(*other.record_);
  return *this;
}
FileError::FileError(FileError&&) noexcept = default;
FileError& FileError::operator=(FileError&&) noexcept = default;
FileError::~FileError() = default;

FileError FileError::invalid_database() {
  return FileError(std::make_unique<Record>(Record{FileErrorKind::InvalidDatabase, 0, std::nullopt}));
}
FileError FileError::invalid_page(std::uint32_t page) {
  return FileError(std::make_unique<Record>(Record{FileErrorKind::InvalidPage, page, std::nullopt}));
}
FileError FileError::invalid_bson() {
  return FileError(std::make_unique<Record>(Record{FileErrorKind::InvalidBson, 0, std::nullopt}));
}
FileError FileError::bad_reference() {
  return FileError(std::make_unique<Record>(Record{FileErrorKind::BadReference, 0, std::nullopt}));
}
FileError FileError::no_id_index() {
  return FileError(std::make_unique<Record>(Record{FileErrorKind::NoIdIndex, 0, std::nullopt}));
}
// The only factory for the Expression kind, and it always supplies the parse error.
FileError FileError::expression(ParseError error) {
  return FileError(std::make_unique<Record>(Record{FileErrorKind::Expression, 0, std::move(error)}));
}

FileErrorKind FileError::kind() const { return record_->kind; }
std::uint32_t FileError::page() const { return record_->page; }
// Null for every kind but Expression; otherwise points into the record and lives no longer than
// it.
const ParseError* FileError::parse_error() const { return record_->parse_error ? &*record_->parse_error : nullptr; }

// The readable message, also used by into_io_error. A parse error's own message is passed on
// without any prefix.
std::string FileError::to_string() const {
  switch (record_->kind) {
    case FileErrorKind::InvalidDatabase: return "Invalid database";
    case FileErrorKind::InvalidPage: return fmt::format("Invalid page at {}", record_->page);
    case FileErrorKind::InvalidBson: return "Invalid BSON";
    case FileErrorKind::BadReference: return "Bad reference";
    case FileErrorKind::NoIdIndex: return "No _id index found for collection";
    case FileErrorKind::Expression: return record_->parse_error->message();
  }
  // Reached only for a kind value outside the cases above.
  return {};
}

// Names the kind instead of describing it: page 7 gives InvalidPage(7) here and "Invalid page at
// 7" from to_string. An expression error nests the parse error's debug form inside its own.
std::string FileError::debug_string() const {
  switch (record_->kind) {
    case FileErrorKind::InvalidDatabase: return "InvalidDatabase";
    case FileErrorKind::InvalidPage: return fmt::format("InvalidPage({})", record_->page);
    case FileErrorKind::InvalidBson: return "InvalidBson";
    case FileErrorKind::BadReference: return "BadReference";
    case FileErrorKind::NoIdIndex: return "NoIdIndex";
    case FileErrorKind::Expression: return "Expression(" + record_->parse_error->debug_string() + ")";
  }
  return {};
}

// Every kind maps to InvalidData, so afterwards only the message text tells them apart.
base::IoError FileError::into_io_error() const { return base::IoError(base::IoErrorKind::InvalidData, to_string()); }

}  // namespace litedb::bson
