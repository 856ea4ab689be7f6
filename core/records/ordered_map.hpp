#pragma once
// A map that keeps its entries in insertion order and finds them by hash.
// Inserting a key that is present replaces the value where it stands; a new
// key goes to the end. Removal keeps the order of the remaining entries.
// Keys compare as exact byte strings.

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace brumo_vpm::records {

// Small maps (most have a handful of entries) are searched in place; a hash
// index is built only once a map grows past kIndexFrom entries, so a small map
// costs its vector alone.
template <class V, class K = std::string>
class OrderedMap {
 public:
  using value_type = std::pair<K, V>;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  static constexpr std::size_t kIndexFrom = 16;

  OrderedMap() = default;
  // The index holds views of the stored keys: a copy indexes its own keys; a
  // move takes the vector's buffer, so the views stay valid.
  OrderedMap(const OrderedMap& other) : entries_(other.entries_) { reindex(); }
  OrderedMap(OrderedMap&& other) noexcept = default;
  OrderedMap& operator=(const OrderedMap& other) {
    if (this != &other) {
      entries_ = other.entries_;
      reindex();
    }
    return *this;
  }
  OrderedMap& operator=(OrderedMap&& other) noexcept = default;
  OrderedMap(std::initializer_list<value_type> entries) {
    for (const auto& [k, v] : entries) insert_or_assign(k, v);
  }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void reserve(std::size_t n) {
    entries_.reserve(n);
    if (index_) reindex();
  }
  void clear() {
    entries_.clear();
    index_.reset();
  }

  // The entries in order, moved out; the map is left empty.
  std::vector<value_type> take_entries() {
    index_.reset();
    return std::exchange(entries_, {});
  }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  // Replaces the value in place when `key` is present, else appends.
  // Answers true when the key was new.
  template <class Key, class Value>
  bool insert_or_assign(Key&& key, Value&& value) {
    if (auto* found = find(std::string_view(key))) {
      *found = std::forward<Value>(value);
      return false;
    }
    const std::size_t capacity = entries_.capacity();
    entries_.emplace_back(K(std::forward<Key>(key)), std::forward<Value>(value));
    if (!index_ && entries_.size() < kIndexFrom) return true;
    if (index_ && entries_.capacity() == capacity) {
      index_->positions[std::string_view(entries_.back().first)] = entries_.size() - 1;
    } else {
      reindex();
    }
    return true;
  }

  const V* find(std::string_view key) const {
    auto position = position_of(key);
    return position == kNone ? nullptr : &entries_[position].second;
  }
  V* find(std::string_view key) {
    auto position = position_of(key);
    return position == kNone ? nullptr : &entries_[position].second;
  }
  // The stored entry, key included.
  const value_type* find_entry(std::string_view key) const {
    auto position = position_of(key);
    return position == kNone ? nullptr : &entries_[position];
  }
  bool contains(std::string_view key) const { return position_of(key) != kNone; }

  // Removes `key` keeping the order of the others; answers whether it was there.
  bool erase(std::string_view key) {
    auto position = position_of(key);
    if (position == kNone) return false;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
    reindex();
    return true;
  }

  friend bool operator==(const OrderedMap& a, const OrderedMap& b) { return a.entries_ == b.entries_; }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  struct Equal {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
  };
  // Views of the stored keys, valid while the vector keeps its buffer.
  struct Index {
    std::unordered_map<std::string_view, std::size_t, Hash, Equal> positions;
  };

  std::size_t position_of(std::string_view key) const {
    if (index_) {
      auto found = index_->positions.find(key);
      return found == index_->positions.end() ? kNone : found->second;
    }
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (std::string_view(entries_[i].first) == key) return i;
    }
    return kNone;
  }

  // Builds the index afresh, or drops it when the map is small again; called
  // whenever the entries may have moved (growth of the vector, removal).
  void reindex() {
    if (entries_.size() < kIndexFrom) {
      index_.reset();
      return;
    }
    if (!index_) index_ = std::make_unique<Index>();
    index_->positions.clear();
    index_->positions.reserve(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) index_->positions[std::string_view(entries_[i].first)] = i;
  }

  std::vector<value_type> entries_;
  std::unique_ptr<Index> index_;
};

}  // namespace brumo_vpm::records
