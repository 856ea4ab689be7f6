#pragma once
// The cells behind the two-step operations: a value the back end computed and
// showed to the user, kept under a version number until a second command acts
// on exactly that value. The front end hands the number back; any other
// number is refused.
//
// Each cell gives out its own version numbers: 0, 1, 2, … in the order values
// are stored, wrapping after 4294967295. Every operation is one atomic load or
// exchange; nothing here locks or waits.
//
//   TakeCell    holds at most one value, which a taker removes whole (pending
//               changes, the update record): of two takers one gets it.
//   SharedCell  holds a value that readers share and keep using after it is
//               replaced (the template list of the project creation page).

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace quelb::state {

template <class T>
struct Versioned {
  T value;
  std::uint32_t version;
};

template <class T>
class TakeCell {
 public:
  // Stores `value` in place of the previous one, which is dropped; answers
  // its new version.
  std::uint32_t set(T value) {
    return set(std::move(value), [](const T&, std::uint32_t) {});
  }
  // The same, calling before_store(value, version) first: what it makes of
  // the value is made before any taker can have it.
  template <class F>
  std::uint32_t set(T value, F&& before_store) {
    const std::uint32_t version = next_.fetch_add(1);
    before_store(std::as_const(value), version);
    cell_.store(std::make_shared<Versioned<T>>(Versioned<T>{std::move(value), version}));
    return version;
  }
  // Empties the cell and answers what it held.
  std::optional<Versioned<T>> take() {
    auto held = cell_.exchange(nullptr);
    if (!held) return std::nullopt;
    return std::move(*held);
  }
  // Empties the cell; answers the value only when it carried `version`.
  std::optional<T> take_if_version(std::uint32_t version) {
    auto held = take();
    if (!held || held->version != version) return std::nullopt;
    return std::move(held->value);
  }
  void clear() { cell_.store(nullptr); }

 private:
  std::atomic<std::uint32_t> next_{0};
  // Every holder but a taker is gone once the exchange returns, so the taken
  // value is the taker's alone.
  std::atomic<std::shared_ptr<Versioned<T>>> cell_;
};

template <class T>
class SharedCell {
 public:
  using Shared = std::shared_ptr<const Versioned<T>>;

  // Stores `value` in place of the previous one (which lives on for its
  // readers) and answers the stored value with its new version.
  Shared set(T value) {
    const std::uint32_t version = next_.fetch_add(1);
    auto stored = std::make_shared<const Versioned<T>>(Versioned<T>{std::move(value), version});
    cell_.store(stored);
    return stored;
  }
  // The current value, whatever its version.
  Shared get() const { return cell_.load(); }
  // The current value when it carries `version`.
  Shared get_versioned(std::uint32_t version) const {
    auto current = cell_.load();
    return current && current->version == version ? current : nullptr;
  }

 private:
  std::atomic<std::uint32_t> next_{0};
  std::atomic<Shared> cell_;
};

}  // namespace quelb::state
