#include "app/utils/file_copy_progress.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quelb::utils {
namespace {

// Entries finish on many threads at once; every one is reported, and the
// reports arrive one at a time in the order of the count.
TEST(ProgressCounterTest, ReportsEveryEntryInCountOrderFromManyThreads) {
  constexpr std::uint64_t kThreads = 8;
  constexpr std::uint64_t kPerThread = 2000;
  constexpr std::uint64_t kTotal = kThreads * kPerThread;
  std::vector<FileCopyProgress> seen;
  ProgressCounter counter([&](const FileCopyProgress& p) { seen.push_back(p); }, kTotal);
  counter.report(0, "Collecting files");
  {
    std::vector<std::jthread> threads;
    for (std::uint64_t t = 0; t < kThreads; ++t) {
      threads.emplace_back([&counter, t] {
        for (std::uint64_t i = 0; i < kPerThread; ++i) counter.count("t" + std::to_string(t));
      });
    }
  }
  counter.report(kTotal, "finalizing...");

  ASSERT_EQ(seen.size(), kTotal + 2);
  EXPECT_EQ(seen.front(), (FileCopyProgress{kTotal, 0, "Collecting files"}));
  EXPECT_EQ(seen.back(), (FileCopyProgress{kTotal, kTotal, "finalizing..."}));
  for (std::uint64_t i = 1; i <= kTotal; ++i) {
    ASSERT_EQ(seen[i].proceed, i);
    ASSERT_EQ(seen[i].total, kTotal);
  }
}

}  // namespace
}  // namespace quelb::utils
