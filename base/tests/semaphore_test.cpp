#include "base/semaphore.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace base::tasks {
namespace {

TEST(SemaphoreTest, AWaitEndsWhenPermitsReturnOrOnStop) {
  Semaphore semaphore(3);
  ASSERT_TRUE(semaphore.acquire(3));
  std::atomic<bool> got{false};
  std::jthread waiter([&] { got = semaphore.acquire(2); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(got);
  {
    Permits held(semaphore, 2);  // as if taken; returned when dropped
  }
  waiter.join();
  EXPECT_TRUE(got);
  EXPECT_EQ(semaphore.available(), 0u);

  std::stop_source stop;
  std::atomic<int> result{-1};
  std::jthread stopped([&] { result = semaphore.acquire(1, stop.get_token()) ? 1 : 0; });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop.request_stop();
  stopped.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(semaphore.available(), 0u);
}

TEST(SemaphoreTest, PermitsShrinkAndMove) {
  Semaphore semaphore(10);
  ASSERT_TRUE(semaphore.acquire(10));
  Permits a(semaphore, 10);
  a.shrink_to(4);
  EXPECT_EQ(semaphore.available(), 6u);
  // Taking without waiting: all or nothing.
  EXPECT_FALSE(semaphore.try_acquire(7));
  EXPECT_EQ(semaphore.available(), 6u);
  EXPECT_TRUE(semaphore.try_acquire(6));
  EXPECT_EQ(semaphore.available(), 0u);
  semaphore.release(6);
  a.shrink_to(7);  // never grows
  EXPECT_EQ(a.count(), 4u);
  Permits b = std::move(a);
  // NOLINTNEXTLINE(bugprone-use-after-move): what a move leaves behind is what is tested.
  EXPECT_EQ(a.count(), 0u);
  a.release();
  EXPECT_EQ(semaphore.available(), 6u);
  b = Permits();
  EXPECT_EQ(semaphore.available(), 10u);
}

}  // namespace
}  // namespace base::tasks
