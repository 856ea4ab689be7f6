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

#include <atomic>
#include <concepts>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/io_error.hpp"

namespace base::tasks {

// The error a result carries when its work was stopped before it started.
IoError interrupted();

template <class E>
E interrupted_error() {
  static_assert(std::is_constructible_v<E, IoError>,
                "the error type of cancellable work must be constructible from base::IoError");
  return E(interrupted());
}

namespace detail {

template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};

// Calls f(token) when f takes a stop token, f() otherwise.
template <class F>
decltype(auto) call_with_token(F& f, std::stop_token token) {
  if constexpr (std::is_invocable_v<F&, std::stop_token>) {
    return std::invoke(f, std::move(token));
  } else {
    return std::invoke(f);
  }
}

template <class F>
using token_call_result_t =
    std::conditional_t<std::is_invocable_v<F&, std::stop_token>, std::invoke_result<F&, std::stop_token>,
                       std::invoke_result<F&>>::type;

// One queued unit of work. Whoever wins claim() runs it (a worker, or a thread
// waiting for it); the loser does nothing.
class Job {
 public:
  virtual ~Job() = default;
  bool claim() {
    bool expected = false;
    return claimed_.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
  }
  virtual void run() = 0;     // after a successful claim
  virtual void cancel() = 0;  // after a successful claim: complete as Interrupted

 private:
  std::atomic<bool> claimed_{false};
};

template <class T>
class TaskState final : public Job {
 public:
  using Fn = std::move_only_function<T(std::stop_token)>;
  TaskState(Fn fn, std::stop_token stop, std::stop_token pool_stop)
      : fn_(std::move(fn)), stop_(std::move(stop)), pool_stop_(std::move(pool_stop)) {}

  void run() override {
    if (stop_.stop_requested() || pool_stop_.stop_requested()) return cancel();
    std::optional<IoResult<T>> result;
    std::exception_ptr failure;
    try {
      if constexpr (std::is_void_v<T>) {
        fn_(stop_);
        result.emplace();
      } else {
        result.emplace(fn_(stop_));
      }
    } catch (...) {
      failure = std::current_exception();
    }
    fn_ = nullptr;  // release captures before waking waiters
    complete(std::move(result), failure);
  }

  void cancel() override {
    fn_ = nullptr;
    complete(IoResult<T>(std::unexpected(interrupted())), nullptr);
  }

  void wait() {
    // Not picked up yet: do it here rather than wait for a busy pool.
    if (claim()) run();
    std::unique_lock lock(mutex_);
    done_cv_.wait(lock, [&] { return done_; });
  }

  bool ready() {
    std::lock_guard lock(mutex_);
    return done_;
  }

  IoResult<T> take() {
    wait();
    std::lock_guard lock(mutex_);
    if (failure_) std::rethrow_exception(failure_);
    return std::move(*result_);
  }

 private:
  void complete(std::optional<IoResult<T>> result, std::exception_ptr failure) {
    {
      std::lock_guard lock(mutex_);
      result_ = std::move(result);
      failure_ = failure;
      done_ = true;
    }
    done_cv_.notify_all();
  }

  Fn fn_;
  std::stop_token stop_;
  std::stop_token pool_stop_;
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::optional<IoResult<T>> result_;
  std::exception_ptr failure_;
};

}  // namespace detail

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
  // Stopped by shutdown(ShutdownMode::Cancel).
  std::stop_token stop_token() const { return cancel_.get_token(); }

  // Queues f, which may take a std::stop_token: the pool's own token.
  // After shutdown has begun the handle is already Interrupted.
  template <class F>
  auto submit(F&& f) {
    return submit(cancel_.get_token(), std::forward<F>(f));
  }

  // As above, but f gets `stop`, and f does not start once `stop` (or the
  // pool's token) is stopped.
  template <class F>
  auto submit(std::stop_token stop, F&& f) {
    using Fn = std::decay_t<F>;
    using T = detail::token_call_result_t<Fn>;
    auto state = std::make_shared<detail::TaskState<T>>(
        [fn = Fn(std::forward<F>(f))](std::stop_token token) mutable -> T {
          return detail::call_with_token(fn, std::move(token));
        },
        std::move(stop), cancel_.get_token());
    post(state);
    return TaskHandle<T>(std::move(state));
  }

  // Stops taking tasks, then drains or cancels the queue and joins the workers.
  // Tasks already running always finish. Later calls do nothing. Must not be
  // called from one of the pool's own workers.
  void shutdown(ShutdownMode mode = ShutdownMode::Drain);

 private:
  void post(std::shared_ptr<detail::Job> job);
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<detail::Job>> queue_;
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

namespace detail {

// The shared part of one fan-out. Claims happen under the lock, so once the
// caller has seen the batch closed and idle no other thread can start an item
// and touch the caller's frame.
class Batch {
 public:
  using Invoke = bool (*)(void* context, std::size_t index, const std::stop_token& stop);
  Batch(std::size_t count, std::stop_token stop, Invoke invoke, void* context)
      : count_(count), stop_(std::move(stop)), invoke_(invoke), context_(context) {}

  // Claims and runs items until none is left or the batch is closed.
  void run_items();
  // run_items on the caller, then wait until no item is running anywhere.
  void run_and_wait();
  // The first exception an item threw, if any.
  std::exception_ptr failure() const { return failure_; }

 private:
  std::optional<std::size_t> claim();
  void finish(bool ok, std::exception_ptr failure);

  const std::size_t count_;
  const std::stop_token stop_;
  const Invoke invoke_;
  void* const context_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t next_ = 0;
  std::size_t active_ = 0;
  bool closed_ = false;
  std::exception_ptr failure_;
};

void start_runners(ThreadPool& pool, const std::shared_ptr<Batch>& batch, std::size_t count,
                   const FanOutOptions& options);

template <class R>
using as_expected_t = std::conditional_t<is_expected<R>::value, R, std::expected<R, IoError>>;

template <class Fn>
using item_result_t =
    std::conditional_t<std::is_invocable_v<Fn&, std::size_t, std::stop_token>,
                       std::invoke_result<Fn&, std::size_t, std::stop_token>,
                       std::invoke_result<Fn&, std::size_t>>::type;

template <class T, class E>
using fan_out_result_t = std::expected<std::conditional_t<std::is_void_v<T>, void, std::vector<T>>, E>;

}  // namespace detail

// Runs fn(index, stop_token) (or fn(index)) for every index in [0, count),
// with at most options.max_in_flight at once, on the pool and the calling
// thread, and blocks until all started items have finished. fn is called from
// several threads at once. An exception thrown by an item closes the batch like
// a failure and is rethrown here once every running item has finished.
//
// When fn returns std::expected<T, E>: the result is every value in index order
// (or nothing for T = void), or the error of the lowest index that failed.
// After a failure no further item starts, but items already running finish and
// are not stopped, so the reported error does not depend on timing: items are
// started in index order, so every item below a failed one has run. A stop
// request yields an Interrupted E (E must be constructible from IoError) when
// some item did not start and no earlier item failed.
// When fn returns a plain value R, the error type is IoError and only a stop
// request produces one.
template <class Fn>
auto fan_out(ThreadPool& pool, std::size_t count, FanOutOptions options, Fn&& fn) {
  using Raw = detail::item_result_t<std::remove_reference_t<Fn>>;
  using Outcome = detail::as_expected_t<Raw>;
  using T = typename Outcome::value_type;
  using E = typename Outcome::error_type;
  using Result = detail::fan_out_result_t<T, E>;

  struct Context {
    std::remove_reference_t<Fn>& fn;
    std::vector<std::optional<Outcome>> outcomes;
  } context{fn, std::vector<std::optional<Outcome>>(count)};

  const auto invoke = [](void* raw, std::size_t index, const std::stop_token& stop) -> bool {
    auto& ctx = *static_cast<Context*>(raw);
    auto call = [&]() -> Raw {
      if constexpr (std::is_invocable_v<std::remove_reference_t<Fn>&, std::size_t, std::stop_token>) {
        return std::invoke(ctx.fn, index, stop);
      } else {
        return std::invoke(ctx.fn, index);
      }
    };
    if constexpr (std::is_void_v<Raw>) {
      call();
      ctx.outcomes[index].emplace();
    } else {
      ctx.outcomes[index].emplace(call());
    }
    return ctx.outcomes[index]->has_value();
  };

  auto batch = std::make_shared<detail::Batch>(count, options.stop, +invoke, &context);
  detail::start_runners(pool, batch, count, options);
  batch->run_and_wait();
  if (auto failure = batch->failure()) std::rethrow_exception(failure);

  if constexpr (std::is_void_v<T>) {
    for (auto& outcome : context.outcomes) {
      if (!outcome) return Result(std::unexpected(interrupted_error<E>()));
      if (!*outcome) return Result(std::unexpected(std::move(outcome->error())));
    }
    return Result();
  } else {
    std::vector<T> values;
    values.reserve(count);
    for (auto& outcome : context.outcomes) {
      if (!outcome) return Result(std::unexpected(interrupted_error<E>()));
      if (!*outcome) return Result(std::unexpected(std::move(outcome->error())));
      values.push_back(std::move(**outcome));
    }
    return Result(std::move(values));
  }
}

// fan_out over a list of callables, each called once as f(stop_token) or f().
template <class F>
auto join_all(ThreadPool& pool, std::vector<F> work, FanOutOptions options = {}) {
  return fan_out(pool, work.size(), std::move(options), [&work](std::size_t index, std::stop_token stop) {
    return detail::call_with_token(work[index], std::move(stop));
  });
}

// The handle through which a work-list item adds more items.
template <class Item>
class Spawner {
 public:
  // Thread-safe. Ignored once the list has failed or been stopped.
  virtual void spawn(Item item) = 0;

 protected:
  ~Spawner() = default;
};

namespace detail {

template <class Item, class E>
class WorkListState final : public Spawner<Item>, public std::enable_shared_from_this<WorkListState<Item, E>> {
 public:
  using Invoke = std::expected<void, E> (*)(void* context, Item&& item, Spawner<Item>& spawner,
                                            const std::stop_token& stop);

  WorkListState(ThreadPool& pool, std::size_t limit, std::stop_token stop, Invoke invoke, void* context)
      : pool_(pool), limit_(limit), stop_(std::move(stop)), invoke_(invoke), context_(context) {}

  void seed(std::vector<Item> items) {
    std::lock_guard lock(mutex_);
    for (auto& item : items) queue_.push_back(std::move(item));
    // The caller takes the first item itself.
    for (std::size_t i = 1; i < queue_.size() && runners_ < limit_; ++i) add_helper();
  }

  void spawn(Item item) override {
    std::lock_guard lock(mutex_);
    if (closed_) {
      if (!error_) interrupted_ = true;
      return;
    }
    queue_.push_back(std::move(item));
    if (runners_ < limit_ && queue_.size() > (caller_waiting_ ? 1u : 0u)) add_helper();
    changed_.notify_all();
  }

  void run_helper() {
    std::unique_lock lock(mutex_);
    while (auto item = take()) run_one(lock, std::move(*item));
    --runners_;
  }

  std::expected<void, E> run_caller() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (auto item = take()) {
        run_one(lock, std::move(*item));
        continue;
      }
      if (active_ == 0) break;  // nothing queued, nothing running: done
      caller_waiting_ = true;
      changed_.wait(lock);
      caller_waiting_ = false;
    }
    if (failure_) std::rethrow_exception(failure_);
    if (error_) return std::unexpected(std::move(*error_));
    if (interrupted_) return std::unexpected(interrupted_error<E>());
    return {};
  }

 private:
  std::optional<Item> take() {
    if (!closed_ && stop_.stop_requested()) close(!queue_.empty());
    if (closed_ || queue_.empty()) return std::nullopt;
    std::optional<Item> item(std::move(queue_.front()));
    queue_.pop_front();
    ++active_;
    return item;
  }

  void close(bool interrupted) {
    closed_ = true;
    interrupted_ = interrupted_ || interrupted;
    queue_.clear();
  }

  void run_one(std::unique_lock<std::mutex>& lock, Item item) {
    lock.unlock();
    std::expected<void, E> outcome;
    std::exception_ptr failure;
    try {
      outcome = invoke_(context_, std::move(item), *this, stop_);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    --active_;
    if (failure && !failure_) failure_ = std::move(failure);
    // Kept even when a stop closed the list meanwhile: a failure is never lost.
    if (!outcome && !error_) error_.emplace(std::move(outcome.error()));
    if (failure || !outcome) close(false);
    changed_.notify_all();
  }

  void add_helper() {
    ++runners_;
    (void)pool_.submit([self = this->shared_from_this()] { self->run_helper(); });
  }

  ThreadPool& pool_;
  const std::size_t limit_;
  const std::stop_token stop_;
  const Invoke invoke_;
  void* const context_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Item> queue_;
  std::size_t active_ = 0;
  std::size_t runners_ = 1;  // the caller
  bool caller_waiting_ = false;
  bool closed_ = false;
  bool interrupted_ = false;
  std::optional<E> error_;
  std::exception_ptr failure_;
};

}  // namespace detail

// Runs fn(item, spawner, stop_token) for every item of `initial` and every item
// spawned while the list runs, at most options.max_in_flight at once (the
// calling thread included), and blocks until none is queued or running. Built
// for walks whose work is discovered as it goes, such as folder trees with a
// bound on open listings. fn may return void or std::expected<void, E>.
//
// Items run in no particular order. The first error to arrive wins: no further
// item starts, items already running finish, and the error is returned. A stop
// request keeps queued items from starting and yields an Interrupted E when
// any item was left out.
template <class Item, class Fn>
auto run_work_list(ThreadPool& pool, std::vector<Item> initial, FanOutOptions options, Fn&& fn) {
  using F = std::remove_reference_t<Fn>;
  using Raw = std::invoke_result_t<F&, Item&&, Spawner<Item>&, std::stop_token>;
  using Outcome = detail::as_expected_t<Raw>;
  static_assert(std::is_void_v<typename Outcome::value_type>, "work-list items return void or expected<void, E>");
  using E = typename Outcome::error_type;
  using State = detail::WorkListState<Item, E>;

  const auto invoke = [](void* raw, Item&& item, Spawner<Item>& spawner,
                         const std::stop_token& stop) -> std::expected<void, E> {
    auto& f = *static_cast<F*>(raw);
    if constexpr (std::is_void_v<Raw>) {
      std::invoke(f, std::move(item), spawner, stop);
      return {};
    } else {
      return std::invoke(f, std::move(item), spawner, stop);
    }
  };
  const std::size_t limit = options.max_in_flight == 0 ? pool.size() + 1 : options.max_in_flight;
  auto state = std::make_shared<State>(pool, limit, options.stop, +invoke, const_cast<void*>(static_cast<const void*>(std::addressof(fn))));
  state->seed(std::move(initial));
  return state->run_caller();
}

}  // namespace base::tasks
