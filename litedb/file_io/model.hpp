#pragma once
// A whole LiteDB v5 data file held in memory. Read one with DatabaseFile::parse
// (or read_database_file, file.hpp), change it with ensure_index, insert,
// update and delete_documents, read it with find_all and find_by_index, and
// write it back whole with to_bytes. Nothing refers back to the image it was
// read from; the writer lays out every page afresh.
//
// The records it holds (collections, index nodes, documents) are those of
// detail/records.hpp; callers need not name them.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/io_error.hpp"
#include "litedb/file_io/detail/records.hpp"

namespace litedb::file_io {

// Whether an index holds each key at most once.
enum class Uniqueness : std::uint8_t {
  NonUnique,
  Unique,
};

// The kind of id a document stored without "_id" gets; the values are the
// kinds' type numbers.
enum class AutoId : std::uint8_t {
  ObjectId = 10,
  Guid = 11,
};

class IndexQuery;

class DatabaseFile {
 public:
  static constexpr std::uint32_t kOrdinalLcid = 127;
  static constexpr std::uint32_t kOrdinalSortOptions = 0x40000000;
  static constexpr std::int64_t kNoLimit = std::numeric_limits<std::int64_t>::max();

  // An empty database with the default pragmas, created now.
  DatabaseFile();
  DatabaseFile(DatabaseFile&&) noexcept = default;
  DatabaseFile& operator=(DatabaseFile&&) noexcept = default;

  // Reads a complete file image; see parse.cpp for the checks.
  static std::expected<DatabaseFile, FileError> parse(std::span<const std::uint8_t> image);
  // A complete new file image, the same bytes for the same model. Refused
  // (InvalidInput) when the model breaks a limit of the format or holds a
  // text that is not UTF-8, and (InvalidData) when it is damaged; nothing
  // partial is ever returned.
  base::IoResult<std::vector<std::uint8_t>> to_bytes() const;

  // Creates and fills an index; false when nothing had to be done.
  std::expected<bool, DbError> ensure_index(std::string_view collection, std::string_view name,
                                            BsonExpression expression, Uniqueness uniqueness);
  // Brings a database stored with another collation to the ordinal one: drops
  // every index but "_id" and puts each "_id" index in the ordinal order.
  void normalize_collation();

  // Each document is checked whole before it changes anything: a refused one
  // leaves the database as it was (and saveable), the ones before it in the
  // same call stay done.
  std::expected<std::size_t, DbError> insert(std::string_view collection, std::vector<BsonDocument> documents,
                                             AutoId auto_id);
  // The documents found by "_id" are replaced; the others are skipped.
  std::expected<std::size_t, DbError> update(std::string_view collection, std::vector<BsonDocument> documents);
  std::size_t delete_documents(std::string_view collection, std::span<const BsonValue> ids);

  // All documents of a collection in "_id" order.
  IndexQuery find_all(std::string_view collection) const;
  // The documents whose key in `index` equals `key`, in index order.
  IndexQuery find_by_index(std::string_view collection, std::string_view index, const BsonValue& key) const;

  // Whether an operation failed after it had begun to change the model, which
  // its checks are there to rule out. A damaged database is never written.
  bool is_damaged() const { return damaged_; }

  Collection* find_collection(std::string_view name);
  const Collection* find_collection(std::string_view name) const;

  // The collections in file order; names compare case-insensitively.
  std::vector<std::pair<std::string, Collection>> collections;
  NodeArena index_nodes;
  DocumentArena documents;
  std::uint32_t collation_lcid = kOrdinalLcid;
  std::uint32_t collation_sort_options = kOrdinalSortOptions;
  std::int64_t limit_size = kNoLimit;
  std::uint32_t user_version = 0;
  std::uint32_t timeout = 60;
  std::uint32_t checkpoint = 1000;
  bool utc_date = false;
  bson::DateTime creation_time;

 private:
  struct Uninitialized {};
  explicit DatabaseFile(Uninitialized) {}
  friend class Parser;

  bool damaged_ = false;
};

// An ascending scan over one index between two keys (inclusive). It keeps its
// own copies of the names and keys and borrows only the database, which must
// outlive it and must not change while it is alive.
class IndexQuery {
 public:
  IndexQuery(const DatabaseFile& database, std::string_view collection, std::string_view index, BsonValue minimum,
             BsonValue maximum);

  // The next matching document, or nullptr at the end.
  const BsonDocument* next();

 private:
  enum class State { NotStarted, Running, Finished };
  void start();

  const DatabaseFile* database_;
  std::string collection_;
  std::string index_;
  BsonValue minimum_;
  BsonValue maximum_;
  State state_ = State::NotStarted;
  Link current_;
};

}  // namespace litedb::file_io
