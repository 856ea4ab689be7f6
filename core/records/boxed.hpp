#pragma once
// Storage for record fields that are seldom set: one pointer while empty, the
// value on the heap once set. A package manifest is held for every version of
// every repository, so a field most manifests leave empty should cost a
// pointer, not its full size.

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace brumo_vpm::records {

// An optional value kept on the heap; reads like std::optional.
template <class T>
class BoxedOptional {
 public:
  BoxedOptional() = default;
  BoxedOptional(std::nullopt_t) {}
  BoxedOptional(T value) : value_(std::make_unique<T>(std::move(value))) {}
  BoxedOptional(std::optional<T> value) {
    if (value) value_ = std::make_unique<T>(std::move(*value));
  }
  BoxedOptional(const BoxedOptional& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
  BoxedOptional(BoxedOptional&&) noexcept = default;
  BoxedOptional& operator=(const BoxedOptional& other) {
    if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
    return *this;
  }
  BoxedOptional& operator=(BoxedOptional&&) noexcept = default;
  BoxedOptional& operator=(std::nullopt_t) {
    value_.reset();
    return *this;
  }
  BoxedOptional& operator=(T value) {
    value_ = std::make_unique<T>(std::move(value));
    return *this;
  }

  bool has_value() const { return value_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  const T& operator*() const { return *value_; }
  T& operator*() { return *value_; }
  const T* operator->() const { return value_.get(); }
  T* operator->() { return value_.get(); }
  void reset() { value_.reset(); }
  std::optional<T> to_optional() const { return value_ ? std::optional<T>(*value_) : std::nullopt; }

  friend bool operator==(const BoxedOptional& a, const BoxedOptional& b) {
    if (!a.value_ || !b.value_) return !a.value_ && !b.value_;
    return *a.value_ == *b.value_;
  }
  friend bool operator==(const BoxedOptional& a, std::nullopt_t) { return !a.value_; }

 private:
  std::unique_ptr<T> value_;
};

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
  BoxedHashMap(const BoxedHashMap& other) : map_(other.map_ ? std::make_unique<Map>(*other.map_) : nullptr) {}
  BoxedHashMap(BoxedHashMap&&) noexcept = default;
  BoxedHashMap& operator=(const BoxedHashMap& other) {
    if (this != &other) map_ = other.map_ ? std::make_unique<Map>(*other.map_) : nullptr;
    return *this;
  }
  BoxedHashMap& operator=(BoxedHashMap&&) noexcept = default;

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
    if (!map_) map_ = std::make_unique<Map>();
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
  std::unique_ptr<Map> map_;
};

}  // namespace brumo_vpm::records
