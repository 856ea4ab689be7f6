#include "base/tasks.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/temp_dir.hpp"

namespace base::tasks {
namespace {

// Holds a pool worker until the pool's stop token is stopped.
auto wait_for_stop(std::latch& started) {
  return [&started](std::stop_token stop) {
    started.count_down();
    std::mutex mutex;
    std::condition_variable_any cv;
    std::unique_lock lock(mutex);
    cv.wait(lock, stop, [] { return false; });
    return 1;
  };
}

// Waits without wait(), which would run a task that has not started yet.
template <class T>
void spin_until_ready(const TaskHandle<T>& handle) {
  while (!handle.ready()) std::this_thread::yield();
}

TEST(ThreadPool, RunsTasksAndReturnsValues) {
  ThreadPool pool(3);
  EXPECT_EQ(pool.size(), 3u);
  std::atomic<int> sum = 0;
  std::vector<TaskHandle<int>> handles;
  for (int i = 0; i < 100; ++i)
    handles.push_back(pool.submit([i, &sum] {
      sum += i;
      return i * 2;
    }));
  for (int i = 0; i < 100; ++i) {
    auto value = handles[i].get();
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, i * 2);
  }
  EXPECT_EQ(sum, 4950);

  auto on_worker = pool.submit([&pool] { return pool.is_worker_thread(); });
  spin_until_ready(on_worker);  // a worker ran it, not a waiting thread
  EXPECT_TRUE(on_worker.get().value());
  EXPECT_FALSE(pool.is_worker_thread());
  auto done = pool.submit([] {});
  EXPECT_TRUE(done.get().has_value());
}

// Jobs that can only finish together: each waits until all have started, so
// every one of them needs a worker of its own, whether the workers were
// awake, spinning or asleep when the burst came.
TEST(ThreadPool, EveryQueuedJobGetsAWorkerWhileOthersRun) {
  constexpr std::size_t kWorkers = 4;
  ThreadPool pool(kWorkers);
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    // Every few rounds the workers get long enough to fall asleep first.
    if (round % 10 == 9) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::latch together(kWorkers);
    std::vector<TaskHandle<void>> handles;
    for (std::size_t i = 0; i < kWorkers; ++i)
      handles.push_back(pool.submit([&together] { together.arrive_and_wait(); }));
    for (auto& handle : handles) spin_until_ready(handle);
  }
}

TEST(ThreadPool, DrainRunsQueuedTasks) {
  ThreadPool pool(1);
  std::latch started(1);
  std::latch gate(1);
  auto blocker = pool.submit([&] {
    started.count_down();
    gate.wait();
  });
  started.wait();
  std::atomic<int> ran = 0;
  std::vector<TaskHandle<void>> queued;
  for (int i = 0; i < 10; ++i) queued.push_back(pool.submit([&ran] { ++ran; }));

  std::thread stopper([&] { pool.shutdown(ShutdownMode::Drain); });
  // Once shutdown has begun, new tasks are refused at once.
  for (;;) {
    auto probe = pool.submit([] {});
    if (probe.ready()) {
      EXPECT_EQ(probe.get().error().kind(), IoErrorKind::Interrupted);
      break;
    }
    std::this_thread::yield();
  }
  gate.count_down();
  stopper.join();
  EXPECT_EQ(ran, 10);
  for (auto& handle : queued) {
    EXPECT_TRUE(handle.ready());
    EXPECT_TRUE(handle.get().has_value());
  }
}

TEST(ThreadPool, CancelInterruptsQueuedTasksAndStopsRunningOnes) {
  ThreadPool pool(1);
  std::latch started(1);
  auto blocker = pool.submit(wait_for_stop(started));
  started.wait();
  std::atomic<int> ran = 0;
  std::vector<TaskHandle<void>> queued;
  for (int i = 0; i < 5; ++i) queued.push_back(pool.submit([&ran] { ++ran; }));

  pool.shutdown(ShutdownMode::Cancel);
  EXPECT_EQ(blocker.get().value(), 1);  // saw the stop and returned
  for (auto& handle : queued) {
    auto result = handle.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), IoErrorKind::Interrupted);
  }
  EXPECT_EQ(ran, 0);
  EXPECT_FALSE(pool.submit([] { return 1; }).get().has_value());
  pool.shutdown();  // again: nothing left to do
}

TEST(ThreadPool, StoppedTaskNeverStarts) {
  ThreadPool pool(1);
  std::stop_source stop;
  stop.request_stop();
  bool ran = false;
  auto handle = pool.submit(stop.get_token(), [&ran] { ran = true; });
  EXPECT_EQ(handle.get().error().kind(), IoErrorKind::Interrupted);
  EXPECT_FALSE(ran);
}

TEST(ThreadPool, WaitingOnQueuedTaskFromWorkerDoesNotDeadlock) {
  // One worker: the inner task can only run because the outer one, waiting for
  // it, runs it itself.
  ThreadPool pool(1);
  auto outer = pool.submit([&pool] {
    auto inner = pool.submit([] { return std::this_thread::get_id(); });
    auto id = inner.get();
    return id.has_value() && *id == std::this_thread::get_id();
  });
  spin_until_ready(outer);
  auto ran_inline = outer.get();
  ASSERT_TRUE(ran_inline.has_value());
  EXPECT_TRUE(*ran_inline);
}

TEST(ThreadPool, TaskExceptionReachesGet) {
  ThreadPool pool(1);
  auto handle = pool.submit([]() -> int { throw std::runtime_error("boom"); });
  EXPECT_THROW((void)handle.get(), std::runtime_error);
  EXPECT_EQ(pool.submit([] { return 7; }).get().value(), 7);  // the worker survived
}

// Each row feeds gaps to a window of 50..500 us (or 0..500 us) and names the
// window after each: a stream of calls widens it to cover their gaps, never
// past the most, and a pause narrows it back, never below the least.
TEST(RunAside, TheCallerGoesOnWhileTheWorkRunsOnAThreadOfItsOwn) {
  std::promise<void> release;
  std::promise<std::thread::id> ran_on;
  auto ran = ran_on.get_future();
  // The work waits for the test, which has the caller's thread: had the
  // caller run it, run_aside would never have returned.
  run_aside([released = release.get_future(), &ran_on]() mutable {
    released.wait();
    ran_on.set_value(std::this_thread::get_id());
  });
  release.set_value();
  EXPECT_NE(ran.get(), std::this_thread::get_id());
}

TEST(SpinWindow, FollowsTheGapsWithinItsBounds) {
  using us = std::chrono::microseconds;
  struct Row {
    const char* what;
    us least;
    std::vector<std::pair<us, us>> gap_then_window;
  };
  const Row rows[] = {
      {"a caught gap changes nothing", us(50), {{us(30), us(50)}, {us(50), us(50)}}},
      {"a missed gap within the most widens to twice it", us(50), {{us(80), us(160)}, {us(100), us(160)}}},
      {"a small miss still at least doubles the window", us(50), {{us(80), us(160)}, {us(170), us(340)}}},
      {"never past the most", us(50), {{us(400), us(500)}, {us(499), us(500)}}},
      {"a pause halves it, down to the least",
       us(50),
       {{us(400), us(500)}, {us(501), us(250)}, {us(9000), us(125)}, {us(9000), us(62)}, {us(9000), us(50)}}},
      {"from nothing, the first quick gap opens it", us(0), {{us(0), us(0)}, {us(10), us(20)}, {us(9000), us(10)}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SpinWindow window(row.least, us(500));
    EXPECT_EQ(window.get(), row.least);
    for (const auto& [gap, expected] : row.gap_then_window) {
      window.waited(gap);
      EXPECT_EQ(std::chrono::duration_cast<us>(window.get()), expected) << "after a gap of " << gap.count() << " us";
    }
  }
}

struct ItemError {
  explicit ItemError(std::string text) : text(std::move(text)) {}
  explicit ItemError(const IoError& error) : text("io: " + error.message()), kind(error.kind()) {}
  std::string text;
  std::optional<IoErrorKind> kind;
};

TEST(FanOut, ValuesInIndexOrder) {
  ThreadPool pool(4);
  for (std::size_t in_flight : {0u, 1u, 2u, 16u}) {
    SCOPED_TRACE(in_flight);
    auto result = fan_out(pool, 40, {.max_in_flight = in_flight},
                          [](std::size_t i) -> std::expected<std::size_t, ItemError> { return i * i; });
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->size(), 40u);
    for (std::size_t i = 0; i < 40; ++i) EXPECT_EQ((*result)[i], i * i);
  }
  auto empty = fan_out(pool, 0, {}, [](std::size_t) { return 1; });
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(FanOut, ReportsLowestFailingIndexEvenWhenALaterOneFailsFirst) {
  ThreadPool pool(4);
  std::latch later_failed(1);
  auto result = fan_out(pool, 10, {.max_in_flight = 5}, [&](std::size_t i) -> std::expected<void, ItemError> {
    if (i == 2) {
      later_failed.wait();  // item 5 fails before this one does
      return std::unexpected(ItemError("two"));
    }
    if (i == 5) {
      later_failed.count_down();
      return std::unexpected(ItemError("five"));
    }
    return {};
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text, "two");
}

TEST(FanOut, NoItemStartsAfterAFailure) {
  ThreadPool pool(2);
  std::atomic<int> started = 0;
  auto result = fan_out(pool, 10, {.max_in_flight = 1}, [&](std::size_t i) -> std::expected<int, ItemError> {
    ++started;
    if (i == 3) return std::unexpected(ItemError("three"));
    return 0;
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().text, "three");
  EXPECT_EQ(started, 4);
}

TEST(FanOut, StopKeepsUnstartedItemsFromStarting) {
  ThreadPool pool(2);
  struct Row {
    const char* name;
    bool stop_before;
    int expected_started;
  };
  const Row rows[] = {{"stopped before", true, 0}, {"stopped by item 1", false, 2}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::stop_source stop;
    if (row.stop_before) stop.request_stop();
    std::atomic<int> started = 0;
    bool saw_stop = false;
    auto result = fan_out(pool, 10, {.max_in_flight = 1, .stop = stop.get_token()},
                          [&](std::size_t i, std::stop_token token) -> std::expected<void, ItemError> {
                            ++started;
                            if (i == 1) {
                              stop.request_stop();
                              saw_stop = token.stop_requested();
                            }
                            return {};
                          });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, IoErrorKind::Interrupted);
    EXPECT_EQ(started, row.expected_started);
    EXPECT_EQ(saw_stop, !row.stop_before);
  }
}

TEST(FanOut, PlainResultsAndInterruptedAsIoError) {
  ThreadPool pool(2);
  auto values = fan_out(pool, 3, {}, [](std::size_t i) { return std::to_string(i); });
  ASSERT_TRUE(values.has_value());
  EXPECT_EQ(*values, (std::vector<std::string>{"0", "1", "2"}));

  std::stop_source stop;
  stop.request_stop();
  auto stopped = fan_out(pool, 3, {.stop = stop.get_token()}, [](std::size_t) {});
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind(), IoErrorKind::Interrupted);
}

TEST(FanOut, RespectsInFlightBound) {
  ThreadPool pool(8);
  std::atomic<int> running = 0;
  std::atomic<int> peak = 0;
  // The first three items only get past the latch together, so three run at once.
  std::latch together(3);
  auto result = fan_out(pool, 60, {.max_in_flight = 3}, [&](std::size_t i) {
    const int now = ++running;
    int seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    if (i < 3) together.arrive_and_wait();
    std::this_thread::yield();
    --running;
  });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(peak, 3);
}

TEST(FanOut, NestedFanOutOnABusyPoolCompletes) {
  // Every worker is busy with an outer item that fans out again on the same pool.
  ThreadPool pool(2);
  auto result = fan_out(pool, 6, {}, [&pool](std::size_t outer) -> std::expected<std::size_t, IoError> {
    auto inner = fan_out(pool, 8, {}, [outer](std::size_t i) { return outer * 100 + i; });
    if (!inner) return std::unexpected(inner.error());
    std::size_t sum = 0;
    for (auto v : *inner) sum += v;
    return sum;
  });
  ASSERT_TRUE(result.has_value());
  for (std::size_t outer = 0; outer < 6; ++outer) EXPECT_EQ((*result)[outer], outer * 800 + 28);
}

TEST(FanOut, ItemExceptionIsRethrownAfterOthersFinish) {
  ThreadPool pool(3);
  std::atomic<int> finished = 0;
  EXPECT_THROW((void)fan_out(pool, 20, {},
                             [&](std::size_t i) {
                               if (i == 4) throw std::runtime_error("item failed");
                               ++finished;
                             }),
               std::runtime_error);
  EXPECT_GE(finished, 4);
}

TEST(JoinAll, RunsCallablesOnTheSharedPool) {
  std::vector<std::function<std::expected<int, IoError>(std::stop_token)>> work;
  for (int i = 0; i < 5; ++i) work.push_back([i](std::stop_token) -> std::expected<int, IoError> { return i + 1; });
  auto values = join_all(shared_pool(), std::move(work));
  ASSERT_TRUE(values.has_value());
  EXPECT_EQ(*values, (std::vector<int>{1, 2, 3, 4, 5}));

  std::vector<std::function<std::expected<void, IoError>()>> failing = {
      [] { return std::expected<void, IoError>(); },
      [] { return std::expected<void, IoError>(std::unexpected(IoError(IoErrorKind::NotFound, "gone"))); },
  };
  auto failed = join_all(shared_pool(), std::move(failing), {.max_in_flight = 2});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "gone");
}

TEST(WorkList, WalksAFolderTreeWithBoundedListings) {
  base::testing::TempDir dir;
  std::vector<std::string> expected;
  for (std::string_view name : {"a.txt", "x/b.txt", "x/y/c.txt", "x/y/z/d.txt", "w/e.txt", "w/v/f.txt", "u/g.txt"}) {
    dir.write(name, "1");
    expected.emplace_back(name);
  }
  ThreadPool pool(4);
  std::mutex mutex;
  std::vector<std::string> found;
  std::atomic<int> open = 0;
  std::atomic<int> peak = 0;
  using Folder = std::filesystem::path;
  auto result =
      run_work_list(pool, std::vector<Folder>{dir.path()}, {.max_in_flight = 2},
                    [&](Folder folder, Spawner<Folder>& spawner, std::stop_token) -> std::expected<void, IoError> {
                      const int now = ++open;
                      int seen = peak.load();
                      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
                      }
                      std::error_code error;
                      for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
                        if (entry.is_directory()) {
                          spawner.spawn(entry.path());
                        } else {
                          std::lock_guard lock(mutex);
                          found.push_back(entry.path().lexically_relative(dir.path()).generic_string());
                        }
                      }
                      --open;
                      if (error) return std::unexpected(IoError::from_errno(error.value(), folder.string()));
                      return {};
                    });
  ASSERT_TRUE(result.has_value());
  std::sort(found.begin(), found.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
  EXPECT_LE(peak, 2);

  auto missing = run_work_list(pool, std::vector<Folder>{dir / "none"}, {},
                               [&](Folder folder, Spawner<Folder>&, std::stop_token) -> std::expected<void, IoError> {
                                 std::error_code error;
                                 std::filesystem::directory_iterator it(folder, error);
                                 if (error) return std::unexpected(IoError::from_errno(error.value(), folder.string()));
                                 return {};
                               });
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), IoErrorKind::NotFound);
}

TEST(WorkList, FailureAndStopEndTheList) {
  // One runner takes the items in the order they were queued.
  struct Row {
    const char* name;
    int stop_at;  // -1: never
    int fail_at;  // -1: never
    int expected_started;
    std::optional<std::string> error;  // nullopt: success
  };
  const Row rows[] = {
      {"all run", -1, -1, 10, std::nullopt},           {"failure", -1, 3, 4, "item 3"},
      {"stop", 2, -1, 3, "io: operation interrupted"}, {"stop at the last item", 9, -1, 10, std::nullopt},
      {"failure after stop", 2, 2, 3, "item 2"},
  };
  ThreadPool pool(2);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::stop_source stop;
    std::atomic<int> started = 0;
    auto result =
        run_work_list(pool, std::vector<int>{0, 1, 2, 3, 4}, {.max_in_flight = 1, .stop = stop.get_token()},
                      [&](int item, Spawner<int>& spawner, std::stop_token) -> std::expected<void, ItemError> {
                        ++started;
                        if (item < 5) spawner.spawn(item + 5);
                        if (item == row.stop_at) stop.request_stop();
                        if (item == row.fail_at) return std::unexpected(ItemError("item " + std::to_string(item)));
                        return {};
                      });
    EXPECT_EQ(started, row.expected_started);
    if (row.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().text, *row.error);
    } else {
      EXPECT_TRUE(result.has_value());
    }
  }
}

TEST(WorkList, AnItemThatThrowsEndsTheList) {
  // One runner takes the items in the order they were queued: none starts after the first that throws.
  ThreadPool pool(2);
  std::atomic<int> started = 0;
  EXPECT_THROW((void)run_work_list(pool, std::vector<int>{0, 1, 2, 3, 4}, {.max_in_flight = 1},
                                   [&](int item, Spawner<int>&, std::stop_token) {
                                     ++started;
                                     if (item == 2) throw std::runtime_error("item 2");
                                   }),
               std::runtime_error);
  EXPECT_EQ(started, 3);
}

TEST(WorkList, NestedFanOutOnABusyPoolCompletes) {
  ThreadPool pool(1);
  std::atomic<std::size_t> total = 0;
  auto result =
      run_work_list(pool, std::vector<int>{1, 2, 3, 4}, {}, [&](int item, Spawner<int>& spawner, std::stop_token) {
        if (item < 10) spawner.spawn(item * 10);
        auto inner = fan_out(pool, 5, {}, [](std::size_t i) { return i; });
        if (inner) total += inner->size();
      });
  EXPECT_TRUE(result.has_value());
  EXPECT_EQ(total, 8u * 5u);
}

}  // namespace
}  // namespace base::tasks
