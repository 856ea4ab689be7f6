/*
 * Numbers finished entries and hands each report to a callback while the mutex is held, so the
 * callback must not call back into the same counter.
 */
#include "app/utils/file_copy_progress.hpp"

namespace quelb::utils {

ProgressCounter::ProgressCounter(ProgressCallback callback, std::uint64_t total)
    : callback_(std::move(callback)), total_(total) {}

void ProgressCounter::count(std::string_view name) {
  // Read without the lock, since callback_ does not change after construction.
  if (!callback_) return;
  std::lock_guard lock(mutex_);
  ++proceed_;
  callback_({total_, proceed_, std::string(name)});
}

void ProgressCounter::report(std::uint64_t proceed, std::string_view stage) {
  std::lock_guard lock(mutex_);
  if (callback_) callback_({total_, proceed, std::string(stage)});
}

}  // namespace quelb::utils
