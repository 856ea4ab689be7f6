#pragma once
// The system-wide named mutex that guards the shared database file. The core
// cannot reach the database engine's mutex, so the application installs it as
// the provider at start-up (tests install it, or one of their own).

#include <functional>
#include <memory>
#include <string_view>

#include "base/io_error.hpp"

namespace brumo_vpm::io {

// A held named mutex; released by request_release() or when dropped.
class NamedMutexLock {
 public:
  class Held {
   public:
    virtual ~Held() = default;
  };

  explicit NamedMutexLock(std::unique_ptr<Held> held) : held_(std::move(held)) {}
  NamedMutexLock(NamedMutexLock&&) noexcept = default;
  NamedMutexLock& operator=(NamedMutexLock&&) noexcept = default;

  bool held() const { return held_ != nullptr; }
  void request_release() { held_.reset(); }

 private:
  std::unique_ptr<Held> held_;
};

using NamedMutexProvider = std::function<base::IoResult<NamedMutexLock>(std::string_view name)>;

// Replaces the provider and returns the previous one; an empty function
// removes it.
NamedMutexProvider set_named_mutex_provider(NamedMutexProvider provider);

// Checks the name ("Global\" followed by ASCII letters, digits, "-", "." and "_")
// and waits without a time limit until the provider holds the mutex. Without a
// provider it fails (Unsupported) rather than lock within this process only.
base::IoResult<NamedMutexLock> lock_named_mutex(std::string_view name);

// The name rules alone, shared with the real provider.
base::IoResult<void> check_named_mutex_name(std::string_view name);

}  // namespace brumo_vpm::io
