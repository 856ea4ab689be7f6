/*
 * Runs work on a thread pool in three shapes: a single task with a handle, a fan-out over indexes,
 * and a work list whose items can add more. The waiting thread takes part in each, so it does not
 * depend on a free worker to get unstarted work going. Fan-outs and work lists reach the callable
 * through a plain function pointer and a void pointer to something the caller owns, so they may
 * return only when no item is running. Exceptions are caught where the work runs and rethrown to
 * whoever waits for the result.
 */
#pragma once
// The machinery behind base/tasks.hpp: the queued jobs, the shared state of a
// fan-out and of a work list, and the template bodies. Only base/tasks.hpp
// includes this.

#include <atomic>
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
#include <type_traits>
#include <utility>
#include <vector>

#include "base/io_error.hpp"
#include "base/tasks.hpp"

namespace base::tasks::detail {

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

// The conditional picks between two invoke_result types and asks only the chosen one for its
// ::type; invoke_result_t in both branches would not compile for a callable that takes just one of
// the forms.
template <class F>
using token_call_result_t = std::conditional_t<std::is_invocable_v<F&, std::stop_token>,
                                               std::invoke_result<F&, std::stop_token>, std::invoke_result<F&>>::type;

// One queued unit of work. Whoever wins claim() runs it (a worker, or a thread
// waiting for it); the loser does nothing.
class Job {
 public:
  virtual ~Job() = default;
  // The flag is never set back, so a job gets either run() or cancel(), and only once, however
  // many threads race for it.
  bool claim() {
    bool expected = false;
    return claimed_.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
  }
  virtual void run() = 0;     // after a successful claim
  virtual void cancel() = 0;  // after a successful claim: complete as Interrupted

 private:
  std::atomic<bool> claimed_{false};
};

// The callable and outcome of one submitted task, shared by the pool's queue and the handle. Only
// stop_ is passed to the callable; pool_stop_ is looked at just before the start, so a running
// task does not see the pool stopping unless stop_ is the pool's own token.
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
      // Kept for take(), which rethrows it on the thread that asks for the result, so it does not
      // escape into the worker.
      failure = std::current_exception();
    }
    fn_ = nullptr;  // release captures before waking waiters
    complete(std::move(result), failure);
  }

  void cancel() override {
    fn_ = nullptr;
    complete(IoResult<T>(std::unexpected(interrupted())), nullptr);
  }

  // If a worker has claimed the task first, this blocks until complete() sets done_; otherwise
  // run() has set it by the time the lock is taken and the wait returns at once. A task must not
  // wait for itself: its claim is already spent and done_ would never come.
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

  // Moves the value out, so it is good for one call; a stored exception is rethrown each time.
  IoResult<T> take() {
    wait();
    std::lock_guard lock(mutex_);
    // Must come before result_ is read, which stays empty when the callable threw.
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

}  // namespace base::tasks::detail

namespace base::tasks {

// Passing the pool's own token as the task's token lets a callable that takes one notice the pool
// stopping while it runs.
template <class F>
auto ThreadPool::submit(F&& f) {
  return submit(cancel_.get_token(), std::forward<F>(f));
}

// The callable is moved or copied into the state, as it may run after this frame is gone. What it
// captures by reference must live until the task is done.
template <class F>
auto ThreadPool::submit(std::stop_token stop, F&& f) {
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

}  // namespace base::tasks

namespace base::tasks::detail {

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
  // Points at the Context on fan_out's frame, gone once fan_out returns. A runner that starts late
  // still holds the Batch through its shared_ptr, but must not call invoke_ any more.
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

// A callable that returns an expected keeps its own error type. A plain value or void is wrapped
// with IoError, where the only error that can then turn up is the interruption.
template <class R>
using as_expected_t = std::conditional_t<is_expected<R>::value, R, std::expected<R, IoError>>;

template <class Fn>
using item_result_t = std::conditional_t<std::is_invocable_v<Fn&, std::size_t, std::stop_token>,
                                         std::invoke_result<Fn&, std::size_t, std::stop_token>,
                                         std::invoke_result<Fn&, std::size_t>>::type;

template <class T, class E>
using fan_out_result_t = std::expected<std::conditional_t<std::is_void_v<T>, void, std::vector<T>>, E>;

// Why a work list stopped taking items.
enum class Closing {
  Failed,       // an item failed or threw: the error says why
  Interrupted,  // a stop request left queued items out
};

// The shared state of one work list. mutex_ guards the queue, the counters and the outcome, while
// the items themselves run unlocked. A helper may get its turn only after run_caller has returned;
// the shared_ptr keeps the state alive for it, and it finds the queue empty.
template <class Item, class E>
class WorkListState final : public Spawner<Item>, public std::enable_shared_from_this<WorkListState<Item, E>> {
 public:
  using Invoke = std::expected<void, E> (*)(void* context, Item&& item, Spawner<Item>& spawner,
                                            const std::stop_token& stop);

  WorkListState(ThreadPool& pool, std::size_t limit, std::stop_token stop, Invoke invoke, void* context)
      : pool_(pool), limit_(limit), stop_(std::move(stop)), invoke_(invoke), context_(context) {}

  // The lock is held throughout, so helpers that start at once wait until all items are queued.
  // With five items and a limit of 3 two helpers are added, as runners_ starts at 1.
  void seed(std::vector<Item> items) {
    std::lock_guard lock(mutex_);
    for (auto& item : items) queue_.push_back(std::move(item));
    // The caller takes the first item itself.
    for (std::size_t i = 1; i < queue_.size() && runners_ < limit_; ++i) add_helper();
  }

  void spawn(Item item) override {
    std::lock_guard lock(mutex_);
    // An item spawned after closing is dropped. Unless an error explains that already, the list
    // then counts as interrupted; after a throw this has no effect, because run_caller looks at
    // failure_ first.
    if (closed_) {
      if (!error_) interrupted_ = true;
      return;
    }
    queue_.push_back(std::move(item));
    // A waiting caller will take one item itself, so the first queued item adds no helper then,
    // but a second one does. While the caller is busy, one queued item is enough.
    if (runners_ < limit_ && queue_.size() > (caller_waiting_ ? 1u : 0u)) add_helper();
    changed_.notify_all();
  }

  // A helper leaves when the queue is empty instead of waiting, which frees its worker; spawn()
  // adds another when needed. The empty take() and the decrement happen under one hold of the
  // lock, so spawn() does not count on a helper that is about to leave.
  void run_helper() {
    std::unique_lock lock(mutex_);
    while (auto item = take()) run_one(lock, std::move(*item));
    --runners_;
  }

  // Works like a helper, but stays while items run elsewhere, since these may still spawn more. It
  // could finish the list alone if no helper ever got a turn. Once the queue is empty and active_
  // is 0, nothing can use context_ any more and returning is allowed.
  std::expected<void, E> run_caller() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (auto item = take()) {
        run_one(lock, std::move(*item));
        continue;
      }
      if (active_ == 0) break;  // nothing queued, nothing running: done
      caller_waiting_ = true;
      // The lock is held from the empty take() up to this wait, so no spawn or finished item goes
      // unnoticed in between. A spurious wake only goes round the loop again.
      changed_.wait(lock);
      caller_waiting_ = false;
    }
    // An exception goes before an error and an error before an interruption, so a stop does not
    // hide a failed item.
    if (failure_) std::rethrow_exception(failure_);
    if (error_) return std::unexpected(std::move(*error_));
    if (interrupted_) return std::unexpected(interrupted_error<E>());
    return {};
  }

 private:
  // Call with mutex_ held. The stop is checked here, so it takes effect between items. active_
  // rises in the same locked step that removes the item; otherwise the caller could see an empty
  // queue with nothing active and return too early.
  std::optional<Item> take() {
    if (!closed_ && stop_.stop_requested()) close(Closing::Interrupted);
    if (closed_ || queue_.empty()) return std::nullopt;
    std::optional<Item> item(std::move(queue_.front()));
    queue_.pop_front();
    ++active_;
    return item;
  }

  void close(Closing why) {
    closed_ = true;
    // Stopping with nothing queued leaves no item out.
    if (why == Closing::Interrupted && !queue_.empty()) interrupted_ = true;
    // The dropped items are destroyed with mutex_ held, so an Item's destructor must not call
    // spawn().
    queue_.clear();
  }

  // Entered and left with the lock held. It is released around invoke_ so that other runners can
  // take items and the item can call spawn(), which locks the same mutex.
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
    // Worked out before failure is moved from. The first failure to finish is the one kept,
    // whatever the order in the queue.
    const bool failed = failure || !outcome;
    if (failure && !failure_) failure_ = std::move(failure);
    // Kept even when a stop closed the list meanwhile: a failure is never lost.
    if (!outcome && !error_) error_.emplace(std::move(outcome.error()));
    if (failed) close(Closing::Failed);
    changed_.notify_all();
  }

  // Call with mutex_ held and only on a state owned by a shared_ptr, which shared_from_this needs.
  // runners_ rises on submitting, not on starting, so helpers still waiting in the pool count
  // towards limit_.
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

}  // namespace base::tasks::detail

namespace base::tasks {

template <class Fn>
auto fan_out(ThreadPool& pool, std::size_t count, FanOutOptions options, Fn&& fn) {
  using Raw = detail::item_result_t<std::remove_reference_t<Fn>>;
  using Outcome = detail::as_expected_t<Raw>;
  using T = typename Outcome::value_type;
  using E = typename Outcome::error_type;
  using Result = detail::fan_out_result_t<T, E>;

  struct Context {
    std::remove_reference_t<Fn>& fn;
    // Sized up front with one slot per index, so threads write to separate elements and need no
    // lock among themselves. A slot still empty at the end belongs to an item that did not run.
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

  // The plus turns the captureless lambda into the plain function pointer that Batch stores.
  auto batch = std::make_shared<detail::Batch>(count, options.stop, +invoke, &context);
  detail::start_runners(pool, batch, count, options);
  batch->run_and_wait();
  // Comes before the slots are read: an item that threw left its slot empty and would otherwise
  // pass for an interrupted one.
  if (auto failure = batch->failure()) std::rethrow_exception(failure);

  if constexpr (std::is_void_v<T>) {
    // Goes by index, not by time: the first slot that is empty or holds an error decides the
    // result.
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
      // Values end up in index order, whichever item finished first.
      values.push_back(std::move(**outcome));
    }
    return Result(std::move(values));
  }
}

// The lambda may refer to work because fan_out does not return while an item is running.
template <class F>
auto join_all(ThreadPool& pool, std::vector<F> work, FanOutOptions options) {
  return fan_out(pool, work.size(), std::move(options), [&work](std::size_t index, std::stop_token stop) {
    return detail::call_with_token(work[index], std::move(stop));
  });
}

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
  // 0 stands for the pool's size plus the caller: a size of 8 gives a limit of 9.
  const std::size_t limit = options.max_in_flight == 0 ? pool.size() + 1 : options.max_in_flight;
  // The casts drop a possible const to fit the void pointer; invoke casts back to F, which still
  // carries it, so a const callable is called as const.
  auto state = std::make_shared<State>(pool, limit, options.stop, +invoke,
                                       const_cast<void*>(static_cast<const void*>(std::addressof(fn))));
  // Must come before run_caller, which would find nothing queued and nothing active and return
  // success at once.
  state->seed(std::move(initial));
  return state->run_caller();
}

}  // namespace base::tasks
