#pragma once
// The records a DatabaseFile holds: its collections with their index
// definitions, every index node of every skip list and every document, kept
// in arenas and linked by arena keys. Page numbers and slots of the file they
// were read from are not kept.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "litedb/bson/error.hpp"
#include "litedb/bson/value.hpp"
#include "litedb/expression/expression.hpp"

namespace litedb::file_io {

using bson::BsonDocument;
using bson::BsonType;
using bson::BsonValue;
using bson::DbError;
using bson::DbErrorKind;
using bson::FileError;
using bson::FileErrorKind;
using expression::BsonExpression;

// Ends the process: a broken internal structure, never a user error.
[[noreturn]] void fatal(std::string_view message);

struct ArenaKey {
  std::size_t value = 0;
  friend bool operator==(ArenaKey, ArenaKey) = default;
  std::string debug_string() const { return "ArenaKey(" + std::to_string(value) + ")"; }
};
struct DocumentKey {
  std::size_t value = 0;
  friend bool operator==(DocumentKey, DocumentKey) = default;
};

// A growable vector of occupied or vacant entries. Inserting reuses the most
// recently vacated entry; a key stays valid while its value is present.
template <class T, class Key>
class Arena {
 public:
  Key insert(T value) {
    ++occupied_;
    if (!vacant_.empty()) {
      std::size_t at = vacant_.back();
      vacant_.pop_back();
      entries_[at].emplace(std::move(value));
      return Key{at};
    }
    entries_.emplace_back(std::move(value));
    return Key{entries_.size() - 1};
  }
  T take(Key key) {
    check(key);
    T value = std::move(*entries_[key.value]);
    entries_[key.value].reset();
    vacant_.push_back(key.value);
    --occupied_;
    return value;
  }
  bool contains(Key key) const { return key.value < entries_.size() && entries_[key.value].has_value(); }
  T& operator[](Key key) {
    check(key);
    return *entries_[key.value];
  }
  const T& operator[](Key key) const {
    check(key);
    return *entries_[key.value];
  }
  std::size_t size() const { return occupied_; }
  // One past the highest key ever handed out.
  std::size_t capacity() const { return entries_.size(); }
  void reserve(std::size_t n) { entries_.reserve(n); }

 private:
  void check(Key key) const {
    if (!contains(key)) fatal("invalid key");
  }
  std::vector<std::optional<T>> entries_;
  std::vector<std::size_t> vacant_;
  std::size_t occupied_ = 0;
};

// A node's neighbour on one level, or none. Behaves like an optional key but
// takes the room of one: a node holds two per level, and smaller nodes make
// the walks along an index touch less memory.
class Link {
 public:
  constexpr Link() = default;
  constexpr Link(std::nullopt_t) {}
  constexpr Link(ArenaKey key) : key_(key) {}

  bool has_value() const { return key_.value != kNone; }
  explicit operator bool() const { return has_value(); }
  // An empty link gives a key no arena holds, which the arena refuses.
  const ArenaKey& operator*() const { return key_; }
  const ArenaKey* operator->() const { return &key_; }
  void reset() { key_ = ArenaKey{kNone}; }
  friend bool operator==(const Link&, const Link&) = default;

 private:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  ArenaKey key_{kNone};
};

// The links of a node on each of its levels. Most nodes have one or two
// levels, so a few are kept in place and only taller nodes allocate.
class LinkList {
 public:
  static constexpr std::size_t kInline = 3;

  LinkList() = default;
  LinkList(const LinkList& other) { *this = other; }
  LinkList(LinkList&&) noexcept = default;
  LinkList& operator=(const LinkList& other) {
    if (this != &other) {
      assign(other.size_, std::nullopt);
      for (std::size_t i = 0; i < size_; ++i) (*this)[i] = other[i];
    }
    return *this;
  }
  LinkList& operator=(LinkList&&) noexcept = default;

  void assign(std::size_t n, Link value) {
    size_ = n;
    heap_.reset(n > kInline ? new Link[n] : nullptr);
    for (std::size_t i = 0; i < n; ++i) (*this)[i] = value;
  }
  // Keeps the first entries; new ones are empty.
  void resize(std::size_t n) {
    LinkList grown;
    grown.assign(n, std::nullopt);
    for (std::size_t i = 0; i < std::min(n, size_); ++i) grown[i] = (*this)[i];
    *this = std::move(grown);
  }
  std::size_t size() const { return size_; }
  Link& operator[](std::size_t i) { return heap_ ? heap_[i] : inline_[i]; }
  const Link& operator[](std::size_t i) const { return heap_ ? heap_[i] : inline_[i]; }

 private:
  std::size_t size_ = 0;
  std::array<Link, kInline> inline_{};
  std::unique_ptr<Link[]> heap_;
};

struct IndexNode {
  std::optional<DocumentKey> document;  // none for head and tail
  BsonValue key;                        // MinValue for head, MaxValue for tail
  LinkList prev;                        // `levels` entries
  LinkList next;                        // `levels` entries
  std::uint8_t slot = 0;
  std::uint8_t levels = 0;
};

// The nodes of one stored document. A collection seldom has more than a few
// indexes, so their keys are kept in place and only longer lists allocate:
// a parsed file would otherwise hold one heap block per document for them.
class NodeList {
 public:
  static constexpr std::size_t kInline = 3;
  using iterator = ArenaKey*;
  using const_iterator = const ArenaKey*;

  NodeList() = default;
  NodeList(const NodeList& other) { *this = other; }
  NodeList(NodeList&& other) noexcept { *this = std::move(other); }
  NodeList& operator=(const NodeList& other) {
    if (this != &other) {
      clear();
      reserve(other.size_);
      std::copy(other.begin(), other.end(), data());
      size_ = other.size_;
    }
    return *this;
  }
  NodeList& operator=(NodeList&& other) noexcept {
    if (this != &other) {
      heap_ = std::move(other.heap_);
      inline_ = other.inline_;
      size_ = other.size_;
      capacity_ = other.capacity_;
      other.size_ = 0;
      other.capacity_ = kInline;
    }
    return *this;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() { size_ = 0; }
  ArenaKey* data() { return heap_ ? heap_.get() : inline_.data(); }
  const ArenaKey* data() const { return heap_ ? heap_.get() : inline_.data(); }
  iterator begin() { return data(); }
  iterator end() { return data() + size_; }
  const_iterator begin() const { return data(); }
  const_iterator end() const { return data() + size_; }
  ArenaKey& operator[](std::size_t i) { return data()[i]; }
  const ArenaKey& operator[](std::size_t i) const { return data()[i]; }

  void reserve(std::size_t n) {
    if (n <= capacity_) return;
    auto grown = std::make_unique<ArenaKey[]>(n);
    std::copy(begin(), end(), grown.get());
    heap_ = std::move(grown);
    capacity_ = n;
  }
  void push_back(ArenaKey key) {
    if (size_ == capacity_) reserve(capacity_ * 2);
    data()[size_++] = key;
  }
  // Removes the keys for which `remove` holds; the others keep their order.
  template <class Predicate>
  void erase_if(Predicate remove) {
    ArenaKey* kept = std::remove_if(begin(), end(), remove);
    size_ = static_cast<std::size_t>(kept - begin());
  }

 private:
  std::unique_ptr<ArenaKey[]> heap_;
  std::array<ArenaKey, kInline> inline_{};
  std::size_t size_ = 0;
  std::size_t capacity_ = kInline;
};

struct StoredDocument {
  // A Document value, so expressions evaluate over it without a copy.
  BsonValue value;
  // The document's nodes: its "_id" node first, then those of the other indexes.
  NodeList nodes;

  const BsonDocument& document() const { return *value.as_document(); }
};

struct CollectionIndex {
  BsonExpression bson_expression;
  // Set when the stored expression text does not parse here (the other engine
  // knows more methods). The index and its nodes are kept as read, so the file
  // round-trips and queries by it work, but no key can be computed for it:
  // inserting into or updating its collection fails.
  std::optional<bson::ParseError> unparsed;
  std::string name;
  std::string expression;
  ArenaKey head;
  ArenaKey tail;
  bool unique = false;
  std::uint8_t slot = 0;
  std::uint8_t index_type = 0;
  std::uint8_t reserved = 0;
};

struct Collection {
  // In map order, "_id" first; names compare exactly.
  std::vector<CollectionIndex> indexes;

  CollectionIndex* find_index(std::string_view name);
  const CollectionIndex* find_index(std::string_view name) const;
};

using NodeArena = Arena<IndexNode, ArenaKey>;
using DocumentArena = Arena<StoredDocument, DocumentKey>;

}  // namespace litedb::file_io
