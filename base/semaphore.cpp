/*
 * Keeps a count of free permits under one mutex; a taker gets its whole count or nothing.
 */
#include "base/semaphore.hpp"

namespace base::tasks {

bool Semaphore::acquire(std::uint64_t count, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  if (!freed_.wait(lock, stop, [&] { return available_ >= count; })) return false;
  available_ -= count;
  return true;
}

bool Semaphore::try_acquire(std::uint64_t count) {
  std::lock_guard lock(mutex_);
  if (available_ < count) return false;
  available_ -= count;
  return true;
}

void Semaphore::release(std::uint64_t count) {
  if (count == 0) return;
  {
    std::lock_guard lock(mutex_);
    available_ += count;
  }
  // Waiters may want different counts: with 1 free, a lone wake-up could go to one needing 3 while
  // one needing 1 sleeps on.
  freed_.notify_all();
}

std::uint64_t Semaphore::available() const {
  std::lock_guard lock(mutex_);
  return available_;
}

void Permits::shrink_to(std::uint64_t keep) {
  // A moved-from Permits holds 0 and returns here.
  if (semaphore_ == nullptr || keep >= count_) return;
  semaphore_->release(count_ - keep);
  count_ = keep;
}

}  // namespace base::tasks
