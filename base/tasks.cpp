#include "base/tasks.hpp"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include "base/log.hpp"

namespace base::tasks {

namespace {

thread_local const ThreadPool* t_current_pool = nullptr;

// A worker that finds the queue empty keeps looking a while before it sleeps,
// one worker at a time: the front end's calls come in bursts, each a round
// trip after the last, and a worker that is still awake takes the next
// without the futex wake-up of a sleeping one (several microseconds of the
// caller's time, and on a virtual machine with halted idle processors tens of
// microseconds until it runs). At least this long, and longer while the jobs
// keep coming a round trip apart, up to the most.
constexpr auto kSpinLeast = std::chrono::microseconds(50);
constexpr auto kSpinMost = std::chrono::microseconds(500);
constexpr std::size_t kMaxSpinning = 1;

}  // namespace

IoError interrupted() { return IoError(IoErrorKind::Interrupted, "operation interrupted"); }

bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) {
  // Nothing notifies it: only the stop or the time ends the wait.
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  return !wake.wait_for(lock, stop, duration, [] { return false; }) && !stop.stop_requested();
}

void run_aside(std::move_only_function<void()> work) {
  // The work stays with the caller unless the thread has taken it.
  auto shared = std::make_shared<std::move_only_function<void()>>(std::move(work));
  try {
    std::thread([shared] { (*shared)(); }).detach();
  } catch (const std::system_error&) {
    (*shared)();
  }
}

unsigned usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    if (const int n = CPU_COUNT(&set); n > 0) return static_cast<unsigned>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

ThreadPool::ThreadPool(std::size_t threads) : spin_window_(kSpinLeast, kSpinMost) {
  if (threads == 0) threads = usable_processors();
  workers_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() { shutdown(ShutdownMode::Drain); }

bool ThreadPool::is_worker_thread() const { return t_current_pool == this; }

void ThreadPool::post(std::shared_ptr<detail::Job> job) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (accepting_) {
      if (idle_) {
        idle_ = false;
        spin_window_.waited(std::chrono::steady_clock::now() - idle_since_);
      }
      queue_.push_back(std::move(job));
      queued_.store(queue_.size(), std::memory_order_relaxed);
      wake = looking_ == 0 && sleeping_ > 0;
      if (wake) {
        --sleeping_;
        ++woken_;
        ++looking_;
      }
    }
  }
  if (wake) wake_.notify_one();
  // A job the queue took was moved from, which leaves it empty: only a refused one is still here.
  // NOLINTNEXTLINE(bugprone-use-after-move)
  if (job && job->claim()) job->cancel();  // refused: shutdown has begun
}

void ThreadPool::work() {
  t_current_pool = this;
  std::unique_lock lock(mutex_);
  ++looking_;
  for (;;) {
    if (!queue_.empty()) {
      std::shared_ptr<detail::Job> job = std::move(queue_.front());
      queue_.pop_front();
      queued_.store(queue_.size(), std::memory_order_relaxed);
      --looking_;
      // Someone must come for the rest while this one runs.
      const bool wake = !queue_.empty() && looking_ == 0 && sleeping_ > 0;
      if (wake) {
        --sleeping_;
        ++woken_;
        ++looking_;
      }
      lock.unlock();
      if (wake) wake_.notify_one();
      // A thread waiting on the task may have run it already.
      if (job->claim()) job->run();
      job.reset();
      lock.lock();
      ++looking_;
      continue;
    }
    if (!accepting_) break;
    if (spinning_ < kMaxSpinning) {
      ++spinning_;
      const auto window = spin_window_.get();
      idle_ = true;
      idle_since_ = std::chrono::steady_clock::now();
      lock.unlock();
      spin_for_work(window);
      lock.lock();
      --spinning_;
      if (!queue_.empty() || !accepting_) continue;
    }
    --looking_;
    ++sleeping_;
    wake_.wait(lock, [&] { return woken_ > 0 || !accepting_; });
    if (woken_ > 0) {
      --woken_;  // the poster counted this worker as looking already
    } else {
      --sleeping_;
      ++looking_;
    }
  }
  --looking_;
}

void ThreadPool::spin_for_work(SpinWindow::Duration window) {
  const auto until = std::chrono::steady_clock::now() + window;
  for (unsigned i = 1;; ++i) {
    if (queued_.load(std::memory_order_relaxed) != 0) return;
    spin_pause();
    if (i % 16 == 0) {
      if (std::chrono::steady_clock::now() >= until) return;
      // Gives way to any thread waiting for this processor: the one that would
      // post the next job, for one.
      std::this_thread::yield();
    }
  }
}

void ThreadPool::shutdown(ShutdownMode mode) {
  if (is_worker_thread()) {
    // Joining itself would hang the worker forever.
    log_error("base::tasks", "thread pool shut down from one of its own workers");
    std::abort();
  }
  std::lock_guard guard(shutdown_mutex_);
  std::deque<std::shared_ptr<detail::Job>> dropped;
  {
    std::lock_guard lock(mutex_);
    accepting_ = false;
    if (mode == ShutdownMode::Cancel) {
      cancel_.request_stop();
      dropped.swap(queue_);
      queued_.store(0, std::memory_order_relaxed);
    }
  }
  wake_.notify_all();
  for (auto& job : dropped) {
    if (job->claim()) job->cancel();
  }
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

ThreadPool& shared_pool() {
  static ThreadPool* pool = new ThreadPool();
  return *pool;
}

namespace detail {

std::optional<std::size_t> Batch::claim() {
  std::lock_guard lock(mutex_);
  if (!closed_ && (next_ >= count_ || stop_.stop_requested())) closed_ = true;
  if (closed_) return std::nullopt;
  ++active_;
  return next_++;
}

void Batch::finish(bool ok, std::exception_ptr failure) {
  std::lock_guard lock(mutex_);
  --active_;
  if (!ok) closed_ = true;
  if (failure && !failure_) failure_ = std::move(failure);
  if (active_ == 0) idle_.notify_all();
}

void Batch::run_items() {
  while (auto index = claim()) {
    bool ok = false;
    std::exception_ptr failure;
    try {
      ok = invoke_(context_, *index, stop_);
    } catch (...) {
      failure = std::current_exception();
    }
    finish(ok, std::move(failure));
  }
}

void Batch::run_and_wait() {
  run_items();
  // run_items only returns once the batch is closed, so no item can start now.
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return active_ == 0; });
}

void start_runners(ThreadPool& pool, const std::shared_ptr<Batch>& batch, std::size_t count,
                   const FanOutOptions& options) {
  const std::size_t in_flight = options.max_in_flight == 0 ? pool.size() + 1 : options.max_in_flight;
  // The caller is one of the runners.
  const std::size_t helpers = std::min(in_flight - 1, count == 0 ? 0 : count - 1);
  for (std::size_t i = 0; i < helpers; ++i) {
    (void)pool.submit([batch] { batch->run_items(); });
  }
}

}  // namespace detail

}  // namespace base::tasks
