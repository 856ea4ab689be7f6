#pragma once
// A small task toolkit: a fixed-size thread pool, bounded fan-out with
// first-error results (fan_out, join_all), a bounded work list whose items can
// add more items (run_work_list), and cooperative cancellation through
// std::stop_token.
//
// Nesting never deadlocks the pool, by two rules:
// - fan_out, join_all and run_work_list run items on the calling thread too,
//   and block it until they are done. The caller claims items like any pool
//   worker, so it can finish every item on its own when all workers are busy
//   (for instance when they are the callers of outer fan-outs). It only waits
//   for items another thread has already started.
// - TaskHandle::wait / get on a task that has not started yet runs it on the
//   waiting thread instead of waiting for a worker to pick it up.
//
// Cancellation: a task or item that has not started when its stop token is
// stopped never starts, and its result is an Interrupted error. Items that are
// already running get the token and decide for themselves.
//
// This header is the whole interface; the machinery behind the templates is in
// base/detail/tasks.hpp, included at the end.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/io_error.hpp"

namespace base::tasks {

namespace detail {
class Job;
template <class T>
class TaskState;
}  // namespace detail

// The error a result carries when its work was stopped before it started.
IoError interrupted();

// The processors this process may run on: fewer than the machine has when it
// is confined to some of them (taskset, a container's cpuset). At least 1.
unsigned usable_processors();

// Waits `duration`, cut short by `stop`; true when the whole time passed.
bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop);

// Runs `work` that nobody waits for, such as giving back the storage of a
// replaced file or the memory of a large model, on a thread of its own, so
// that its caller goes on at once; on the calling thread when no thread can
// be started. Worth a thread only for work of a millisecond or more.
void run_aside(std::move_only_function<void()> work);

// One turn of a spin-wait loop: tells the processor that this thread is
// waiting, which spares the sibling hyper-thread and the power.
inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// How long a thread that has run out of work stays awake for the next piece
// before it sleeps. Waking a sleeping thread costs the one that hands it work a
// system call, and the sleeper the time until it runs again, which on a
// virtual machine whose idle processors halt is tens of microseconds. A
// thread that serves a steady stream of short requests should therefore stay
// awake across the gaps between them, and one that serves now and then should
// not burn a processor waiting.
//
// The window adapts to the gaps it sees: a gap longer than the window but no
// longer than `most` widens it to twice that gap (so the next one like it is
// caught, with room for jitter); a gap longer than `most` means the stream has
// paused, and halves the window back towards `least`. Not synchronized: its
// owner calls it from one thread or under its own lock.
class SpinWindow {
 public:
  using Duration = std::chrono::nanoseconds;

  SpinWindow(Duration least, Duration most) : least_(least), most_(std::max(least, most)), window_(least) {}

  Duration get() const { return window_; }
  // The time from the start of a wait (awake or asleep) to the work that
  // ended it.
  void waited(Duration gap) {
    if (gap <= window_) return;
    window_ = gap <= most_ ? std::min(most_, std::max(2 * gap, 2 * window_)) : std::max(least_, window_ / 2);
  }

 private:
  Duration least_, most_, window_;
};

// interrupted() as the error type E of some cancellable work.
template <class E>
E interrupted_error() {
  static_assert(std::is_constructible_v<E, IoError>,
                "the error type of cancellable work must be constructible from base::IoError");
  return E(interrupted());
}

// The result of one submitted task, like a future. get() gives the task's
// value, or an Interrupted error when the task never ran (stopped before it
// started, or the pool was shut down with Cancel). An exception thrown by the
// task is rethrown by get().
template <class T>
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

  bool valid() const { return state_ != nullptr; }
  bool ready() const { return state_->ready(); }
  // Runs the task on this thread when no worker has started it yet.
  void wait() const { state_->wait(); }
  // Once per handle.
  IoResult<T> get() {
    auto state = std::move(state_);
    return state->take();
  }

 private:
  std::shared_ptr<detail::TaskState<T>> state_;
};

enum class ShutdownMode {
  Drain,   // run everything already queued, then stop
  Cancel,  // queued tasks complete as Interrupted; the pool's stop token is stopped
};

class ThreadPool {
 public:
  // `threads` = 0 takes the number of hardware threads (at least 1).
  explicit ThreadPool(std::size_t threads = 0);
  // Drains.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  std::size_t size() const { return workers_.size(); }
  // Whether the calling thread is one of this pool's workers.
  bool is_worker_thread() const;
  // Stopped by shutdown(ShutdownMode::Cancel) or request_stop().
  std::stop_token stop_token() const { return cancel_.get_token(); }
  // Stops the pool's token without waiting: running tasks are asked to end,
  // queued ones complete as Interrupted. shutdown() still joins.
  void request_stop() { cancel_.request_stop(); }

  // Queues f, which may take a std::stop_token: the pool's own token. Answers a
  // TaskHandle<R> for f's result type R. After shutdown has begun the handle is
  // already Interrupted.
  template <class F>
  auto submit(F&& f);

  // As above, but f gets `stop`, and f does not start once `stop` (or the
  // pool's token) is stopped.
  template <class F>
  auto submit(std::stop_token stop, F&& f);

  // Stops taking tasks, then drains or cancels the queue and joins the workers.
  // Tasks already running always finish. Later calls do nothing. Must not be
  // called from one of the pool's own workers.
  void shutdown(ShutdownMode mode = ShutdownMode::Drain);

 private:
  void post(std::shared_ptr<detail::Job> job);
  void work();
  // Waits up to `window` for a job without the lock, or until one comes.
  void spin_for_work(SpinWindow::Duration window);

  // A worker is either running a job, looking for one (just woken, or
  // spinning on the queue for a moment before it sleeps), or asleep. A job is
  // queued only while some worker is looking or every worker is busy, so a new
  // job wakes a sleeper only when nobody is looking: a burst of short calls
  // costs a wake-up or two instead of one per call.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<detail::Job>> queue_;
  std::size_t looking_ = 0;   // under mutex_
  std::size_t sleeping_ = 0;  // under mutex_: waiting on wake_ and not yet woken
  std::size_t woken_ = 0;     // under mutex_: wake-ups sent and not yet taken
  std::size_t spinning_ = 0;  // under mutex_
  // How long the spinning worker looks before it sleeps, adapted to the gaps
  // between the last job of the pool and the next; when the pool last ran
  // out of work, and whether a job has come since.
  SpinWindow spin_window_;                            // under mutex_
  std::chrono::steady_clock::time_point idle_since_;  // under mutex_
  bool idle_ = false;                                 // under mutex_
  std::atomic<std::size_t> queued_{0};                // queue_.size(), watched by the spinning worker
  bool accepting_ = true;
  std::stop_source cancel_;
  std::mutex shutdown_mutex_;
  std::vector<std::thread> workers_;
};

// A process-wide pool with one worker per hardware thread, created on first
// use and never destroyed (its workers sleep through process exit).
ThreadPool& shared_pool();

struct FanOutOptions {
  // Items running at once, the calling thread included; 0 means the pool's
  // size plus the caller. 1 runs everything on the caller.
  std::size_t max_in_flight = 0;
  // Items not yet started when this is stopped never start; running items
  // receive it.
  std::stop_token stop = {};
};

// Runs fn(index, stop_token) (or fn(index)) for every index in [0, count),
// with at most options.max_in_flight at once, on the pool and the calling
// thread, and blocks until all started items have finished. fn is called from
// several threads at once. An exception thrown by an item closes the batch like
// a failure and is rethrown here once every running item has finished.
//
// When fn returns std::expected<T, E>: the result is std::expected of every
// value in index order (std::vector<T>, or nothing for T = void), or the error
// of the lowest index that failed. After a failure no further item starts, but
// items already running finish and are not stopped, so the reported error does
// not depend on timing: items are started in index order, so every item below
// a failed one has run. A stop request yields an Interrupted E (E must be
// constructible from IoError) when some item did not start and no earlier item
// failed.
// When fn returns a plain value R, the error type is IoError and only a stop
// request produces one.
template <class Fn>
auto fan_out(ThreadPool& pool, std::size_t count, FanOutOptions options, Fn&& fn);

// fan_out over a list of callables, each called once as f(stop_token) or f().
template <class F>
auto join_all(ThreadPool& pool, std::vector<F> work, FanOutOptions options = {});

// The handle through which a work-list item adds more items.
template <class Item>
class Spawner {
 public:
  // Thread-safe. Ignored once the list has failed or been stopped.
  virtual void spawn(Item item) = 0;

 protected:
  ~Spawner() = default;
};

// Runs fn(item, spawner, stop_token) for every item of `initial` and every item
// spawned while the list runs, at most options.max_in_flight at once (the
// calling thread included), and blocks until none is queued or running. Built
// for walks whose work is discovered as it goes, such as folder trees with a
// bound on open listings. fn may return void or std::expected<void, E>; the
// result is std::expected<void, E> (E = IoError for void).
//
// Items run in no particular order. The first error to arrive wins: no further
// item starts, items already running finish, and the error is returned. A stop
// request keeps queued items from starting and yields an Interrupted E when
// any item was left out.
template <class Item, class Fn>
auto run_work_list(ThreadPool& pool, std::vector<Item> initial, FanOutOptions options, Fn&& fn);

}  // namespace base::tasks

#include "base/detail/tasks.hpp"
