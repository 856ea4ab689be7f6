#include "app/utils/file_copy_progress.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quelb::utils {
namespace {

std::vector<std::uint64_t> proceeds(const std::vector<FileCopyProgress>& reports) {
  std::vector<std::uint64_t> out;
  for (const auto& r : reports) out.push_back(r.proceed);
  return out;
}

TEST(ProgressThrottleTest, HoldsBackReportsWithinTheInterval) {
  std::vector<FileCopyProgress> seen;
  ProgressThrottle throttle([&](const FileCopyProgress& p) { seen.push_back(p); }, std::chrono::hours(1));
  throttle.report_now({10, 0, "Collecting files"});
  for (std::uint64_t i : {1, 3, 2, 4}) throttle.report({10, i, "f" + std::to_string(i)});
  EXPECT_EQ(proceeds(seen), (std::vector<std::uint64_t>{0}));
  throttle.flush();
  EXPECT_EQ(proceeds(seen), (std::vector<std::uint64_t>{0, 4}));
  EXPECT_EQ(seen.back().last_proceed, "f4");
  throttle.flush();  // nothing held back any more
  throttle.report({10, 3, "late"});  // behind what was shown
  throttle.flush();
  EXPECT_EQ(proceeds(seen), (std::vector<std::uint64_t>{0, 4}));
  throttle.report({10, 7, "f7"});
  throttle.report_now({10, 10, "finalizing..."});
  EXPECT_EQ(proceeds(seen), (std::vector<std::uint64_t>{0, 4, 10}));
}

TEST(ProgressThrottleTest, PassesEverythingInOrderWithoutAnInterval) {
  std::vector<FileCopyProgress> seen;
  ProgressThrottle throttle([&](const FileCopyProgress& p) { seen.push_back(p); }, std::chrono::milliseconds(0));
  for (std::uint64_t i : {1, 2, 5, 4, 6}) throttle.report({6, i, ""});
  EXPECT_EQ(proceeds(seen), (std::vector<std::uint64_t>{1, 2, 5, 6}));
}

}  // namespace
}  // namespace quelb::utils
