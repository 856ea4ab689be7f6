#pragma once
// Storage for record fields that are seldom set: one pointer while empty, the
// value on the heap once set. A package manifest is held for every version of
// every repository, so a field most manifests leave empty should cost a
// pointer, not its full size.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/boxed_optional.hpp"

namespace brumo_vpm::records {

using base::BoxedOptional;

// A hash map that is one pointer while empty. Iteration order is unspecified;
// two maps are equal when they hold the same entries.
template <class K, class V>
class BoxedHashMap {
 public:
  using Map = std::unordered_map<K, V>;
  using value_type = typename Map::value_type;
  using const_iterator = typename Map::const_iterator;

  BoxedHashMap() = default;
  BoxedHashMap(std::initializer_list<value_type> entries) {
    for (const auto& [k, v] : entries) insert_or_assign(k, v);
  }

  std::size_t size() const { return map_ ? map_->size() : 0; }
  bool empty() const { return size() == 0; }
  const_iterator begin() const { return map_ ? map_->cbegin() : empty_map().cbegin(); }
  const_iterator end() const { return map_ ? map_->cend() : empty_map().cend(); }
  const_iterator find(const K& key) const { return map_ ? map_->find(key) : empty_map().cend(); }
  bool contains(const K& key) const { return map_ && map_->contains(key); }
  // Throws std::out_of_range when `key` is absent, as std::unordered_map does.
  const V& at(const K& key) const { return map_ ? map_->at(key) : empty_map().at(key); }

  template <class Key, class Value>
  void insert_or_assign(Key&& key, Value&& value) {
    if (!map_) map_ = Map{};
    map_->insert_or_assign(std::forward<Key>(key), std::forward<Value>(value));
  }
  void clear() { map_.reset(); }

  friend bool operator==(const BoxedHashMap& a, const BoxedHashMap& b) {
    if (a.empty() || b.empty()) return a.empty() && b.empty();
    return *a.map_ == *b.map_;
  }

 private:
  static const Map& empty_map() {
    static const Map empty;
    return empty;
  }
  BoxedOptional<Map> map_;
};

}  // namespace brumo_vpm::records
