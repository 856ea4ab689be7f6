#include "app/server/detail/log_budget.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quelb::server::detail {
namespace {

using namespace std::chrono_literals;

// A burst of three lines, then one every ten seconds; each line says how many
// went unlogged before it.
TEST(LogBudget, LogsABurstThenOneAPeriodCountingThoseLeftOut) {
  struct Row {
    LogBudget::Clock::duration at;
    std::optional<std::uint64_t> taken;
  };
  const Row rows[] = {
      {0s, 0},
      {0s, 0},
      {0s, 0},
      {0s, std::nullopt},  // the burst is spent
      {0s, std::nullopt},
      {9s, std::nullopt},
      {10s, 3},  // the first line it earned back
      {10s, std::nullopt},
      {40s, 1},
      {40s, 0},
      {40s, 0},
      {40s, std::nullopt},  // whole again after a quiet spell
  };
  LogBudget budget(3, 10s);
  const LogBudget::Clock::time_point start = LogBudget::Clock::now();
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    EXPECT_EQ(budget.take(start + rows[i].at), rows[i].taken);
  }
}

}  // namespace
}  // namespace quelb::server::detail
