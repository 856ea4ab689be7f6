#pragma once
// BsonDocument: entries (key, value) in insertion order, at most one per key,
// keys compared without regard to case.
//
// Key equality (eq_ignore_case): both keys become sequences of code points in
// which every character is replaced by its full Unicode lower-case mapping (so
// U+0130 becomes "i" U+0307); the keys are the same when the sequences are. No
// locale rule, normalisation or further folding: "ß" and "SS" are different.
// An entry keeps its key as first inserted.
//
// A BsonValue holds its document in place, so this header declares the
// document before the value is defined; the entry type and the members that
// need it complete follow the value in value.hpp, which this header includes
// at its end.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace litedb::bson {

class BsonValue;

bool eq_ignore_case(std::string_view a, std::string_view b);
// Equal for keys that are eq_ignore_case-equal. Not stable across processes.
std::size_t hash_ignore_case(std::string_view key, std::uint64_t seed = 0);

// A text compared and hashed by eq_ignore_case; the key type of maps by
// case-insensitive name (collections of a database file).
class CaseInsensitiveKey {
 public:
  CaseInsensitiveKey() = default;
  explicit CaseInsensitiveKey(std::string key) : key_(std::move(key)) {}
  const std::string& str() const { return key_; }
  friend bool operator==(const CaseInsensitiveKey& a, const CaseInsensitiveKey& b) {
    return eq_ignore_case(a.key_, b.key_);
  }

 private:
  std::string key_;
};

struct CaseInsensitiveHash {
  std::size_t operator()(const CaseInsensitiveKey& k) const { return hash_ignore_case(k.str()); }
};

// Why a key cannot go into a document.
struct KeyError {
  std::string message;  // "Key contains null char, which is disallowed for bson"
};

class DocumentEntry;
namespace detail {
class DocumentBuilder;
}

class BsonDocument {
 public:
  // { std::string key; BsonValue value; }, defined after BsonValue.
  struct Entry;
  using const_iterator = std::vector<Entry>::const_iterator;

  BsonDocument() noexcept;
  BsonDocument(const BsonDocument& other);
  // A moved-from document is empty.
  BsonDocument(BsonDocument&& other) noexcept;
  // Safe when `other` lives inside this document.
  BsonDocument& operator=(const BsonDocument& other);
  BsonDocument& operator=(BsonDocument&& other) noexcept;
  ~BsonDocument();

  std::size_t size() const;
  bool empty() const;
  const_iterator begin() const;
  const_iterator end() const;
  // Room for `n` entries in all, so filling the document does not reallocate.
  void reserve(std::size_t n);
  const Entry& at_position(std::size_t i) const;
  // Values may change in place; keys may not.
  BsonValue& value_at_position(std::size_t i);

  const BsonValue* get(std::string_view key) const;
  BsonValue* get(std::string_view key);
  bool contains(std::string_view key) const { return get(key) != nullptr; }
  // The value under `key`, or a shared immutable Null.
  const BsonValue& index(std::string_view key) const;
  const BsonValue& operator[](std::string_view key) const { return index(key); }

  // Replaces the value of an existing key (the entry keeps its place and key) or
  // appends a new entry. Refuses a key that contains NUL.
  std::expected<void, KeyError> try_insert(std::string key, BsonValue value);
  // try_insert for keys known to be free of NUL (fixed keys, keys read from
  // BSON); a NUL is a programming error and ends the process.
  void insert(std::string key, BsonValue value);
  // Absent text is stored as Null.
  void insert_optional(std::string key, std::optional<std::string> value);

  // Removes the entry and returns its value; the other entries keep their order.
  std::optional<BsonValue> remove(std::string_view key);

  // The slot for `key`, occupied or vacant. A key with NUL ends the process, as
  // for insert.
  DocumentEntry entry(std::string key);

  // Same entry count, and every entry of `a` has an equal value under the same
  // key in `b`; the order of the entries does not matter.
  static bool eq(const BsonDocument& a, const BsonDocument& b);
  friend bool operator==(const BsonDocument& a, const BsonDocument& b) { return eq(a, b); }
  // A deterministic order for documents: entry count, then the entries in order,
  // each by key (UTF-16 code units) and then by value.
  static std::strong_ordering cmp(const BsonDocument& a, const BsonDocument& b);

  // {"a": Int32(1), "b": Null}
  std::string debug_string() const;
  void append_debug(std::string& out) const;

 private:
  friend class DocumentEntry;
  friend class detail::DocumentBuilder;
  std::optional<std::size_t> find(std::string_view key) const;
  void index_entry(std::size_t position);
  void rebuild_index();

  // Hash of the folded key -> position, with its seed; only larger documents
  // have one, small ones are searched directly. Kept apart so a document
  // takes no more room in a value than a text.
  struct KeyIndex;

  std::vector<Entry> entries_;
  std::unique_ptr<KeyIndex> index_;
};

namespace detail {
// Fills a document from decoded entries without going through try_insert: an
// entry is decoded in place at the end and then kept or refused.
class DocumentBuilder {
 public:
  // A new empty entry at the end, to be filled and then passed to keep_last.
  static BsonDocument::Entry& emplace_last(BsonDocument& document);
  // Keeps the last entry unless an earlier one has the same key (then false,
  // and the entry stays for the caller to take apart). `all_ascii` tells that
  // every key of the document is ASCII, which allows a plain byte comparison;
  // keys never hold NUL here.
  static bool keep_last(BsonDocument& document, bool all_ascii);
};
}  // namespace detail

class DocumentEntry {
 public:
  bool occupied() const { return position_.has_value(); }
  const std::string& key() const { return key_; }

  // The sub-document under the key: appended empty when vacant, the existing one
  // when it holds a Document, otherwise an empty document replaces the value in
  // place (same position, same key).
  BsonDocument& into_document_mut();
  // The value under the key, appending `value` when vacant.
  BsonValue& or_insert(BsonValue value);

 private:
  friend class BsonDocument;
  DocumentEntry(BsonDocument& doc, std::optional<std::size_t> position, std::string key)
      : doc_(&doc), position_(position), key_(std::move(key)) {}

  BsonDocument* doc_;
  std::optional<std::size_t> position_;
  std::string key_;
};

}  // namespace litedb::bson

#include "litedb/bson/value.hpp"
