#pragma once
// A counting semaphore whose waits give up when a stop token is stopped, so a
// bounded pipeline can be torn down while its producer waits for room.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>

namespace base::tasks {

class Semaphore {
 public:
  explicit Semaphore(std::uint64_t permits) : available_(permits) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Takes `count` permits at once, waiting while fewer are free. False, with
  // nothing taken, when `stop` is stopped first.
  bool acquire(std::uint64_t count, std::stop_token stop = {});
  // Takes `count` permits only if that many are free now.
  bool try_acquire(std::uint64_t count);
  void release(std::uint64_t count);
  std::uint64_t available() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any freed_;
  std::uint64_t available_;
};

// Permits held until destruction (or release()); movable, not copyable.
class Permits {
 public:
  Permits() = default;
  Permits(Semaphore& semaphore, std::uint64_t count) : semaphore_(&semaphore), count_(count) {}
  Permits(Permits&& other) noexcept : semaphore_(other.semaphore_), count_(other.count_) { other.count_ = 0; }
  Permits& operator=(Permits&& other) noexcept {
    if (this != &other) {
      release();
      semaphore_ = other.semaphore_;
      count_ = other.count_;
      other.count_ = 0;
    }
    return *this;
  }
  ~Permits() { release(); }

  std::uint64_t count() const { return count_; }
  // Gives back all but `keep` of the held permits.
  void shrink_to(std::uint64_t keep);
  void release() { shrink_to(0); }

 private:
  Semaphore* semaphore_ = nullptr;
  std::uint64_t count_ = 0;
};

}  // namespace base::tasks
