#pragma once
// A map that keeps its entries in insertion order and finds them by hash.
// Inserting a key that is present replaces the value where it stands; a new
// key goes to the end. Removal keeps the order of the remaining entries.
// Keys compare as exact byte strings.

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace brumo_vpm::records {

template <class V, class K = std::string>
class OrderedMap {
 public:
  using value_type = std::pair<K, V>;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  OrderedMap() = default;
  // The index holds views of the stored keys: a copy indexes its own keys; a
  // move takes the vector's buffer, so the views stay valid.
  OrderedMap(const OrderedMap& other) : entries_(other.entries_) { rebuild_index_from(0, true); }
  OrderedMap(OrderedMap&& other) noexcept
      : entries_(std::move(other.entries_)),
        index_(std::move(other.index_)),
        indexed_capacity_(other.indexed_capacity_) {
    other.reset_after_move();
  }
  OrderedMap& operator=(const OrderedMap& other) {
    if (this != &other) {
      entries_ = other.entries_;
      rebuild_index_from(0, true);
    }
    return *this;
  }
  OrderedMap& operator=(OrderedMap&& other) noexcept {
    if (this != &other) {
      entries_ = std::move(other.entries_);
      index_ = std::move(other.index_);
      indexed_capacity_ = other.indexed_capacity_;
      other.reset_after_move();
    }
    return *this;
  }
  OrderedMap(std::initializer_list<value_type> entries) {
    for (const auto& [k, v] : entries) insert_or_assign(k, v);
  }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void reserve(std::size_t n) {
    entries_.reserve(n);
    index_.reserve(n);
    rebuild_index_from(0);
  }
  void clear() {
    entries_.clear();
    index_.clear();
  }

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  // Replaces the value in place when `key` is present, else appends.
  // Answers true when the key was new.
  template <class Key, class Value>
  bool insert_or_assign(Key&& key, Value&& value) {
    auto found = index_.find(std::string_view(key));
    if (found != index_.end()) {
      entries_[found->second].second = std::forward<Value>(value);
      return false;
    }
    entries_.emplace_back(K(std::forward<Key>(key)), std::forward<Value>(value));
    rebuild_index_from(entries_.size() - 1);
    return true;
  }

  const V* find(std::string_view key) const {
    auto found = index_.find(key);
    return found == index_.end() ? nullptr : &entries_[found->second].second;
  }
  V* find(std::string_view key) {
    auto found = index_.find(key);
    return found == index_.end() ? nullptr : &entries_[found->second].second;
  }
  // The stored entry, key included.
  const value_type* find_entry(std::string_view key) const {
    auto found = index_.find(key);
    return found == index_.end() ? nullptr : &entries_[found->second];
  }
  bool contains(std::string_view key) const { return index_.contains(key); }

  // Removes `key` keeping the order of the others; answers whether it was there.
  bool erase(std::string_view key) {
    auto found = index_.find(key);
    if (found == index_.end()) return false;
    std::size_t position = found->second;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
    rebuild_index_from(0, true);
    return true;
  }

  friend bool operator==(const OrderedMap& a, const OrderedMap& b) { return a.entries_ == b.entries_; }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  struct Equal {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
  };

  // The index holds views of the stored keys, so it is rebuilt whenever the
  // entries may have moved (growth of the vector, removal).
  void rebuild_index_from(std::size_t first, bool all = false) {
    if (all || entries_.capacity() != indexed_capacity_) {
      index_.clear();
      first = 0;
      indexed_capacity_ = entries_.capacity();
    }
    for (std::size_t i = first; i < entries_.size(); ++i) index_[std::string_view(entries_[i].first)] = i;
  }

  void reset_after_move() {
    entries_.clear();
    index_.clear();
    indexed_capacity_ = entries_.capacity();
  }

  std::vector<value_type> entries_;
  std::unordered_map<std::string_view, std::size_t, Hash, Equal> index_;
  std::size_t indexed_capacity_ = 0;
};

}  // namespace brumo_vpm::records
