#include "app/utils/file_copy_progress.hpp"

namespace quelb::utils {

using Clock = std::chrono::steady_clock;

ProgressThrottle::ProgressThrottle(ProgressCallback callback, std::chrono::milliseconds interval)
    : callback_(std::move(callback)), interval_(interval) {}

void ProgressThrottle::forward(FileCopyProgress progress, Clock::time_point now) {
  last_time_ = now;
  last_proceed_ = progress.proceed;
  pending_.reset();
  if (callback_) callback_(progress);
}

void ProgressThrottle::report(FileCopyProgress progress) {
  std::lock_guard lock(mutex_);
  if (last_time_ && progress.proceed <= last_proceed_) return;
  const auto now = Clock::now();
  if (!last_time_ || now - *last_time_ >= interval_) return forward(std::move(progress), now);
  if (!pending_ || progress.proceed > pending_->proceed) pending_ = std::move(progress);
}

void ProgressThrottle::report_now(FileCopyProgress progress) {
  std::lock_guard lock(mutex_);
  if (pending_ && pending_->proceed > progress.proceed) {
    forward(std::move(*pending_), Clock::now());
  }
  forward(std::move(progress), Clock::now());
}

void ProgressThrottle::flush() {
  std::lock_guard lock(mutex_);
  if (pending_) forward(std::move(*pending_), Clock::now());
}

}  // namespace quelb::utils
