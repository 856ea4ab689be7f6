#include "base/allocator_environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace base {
namespace {

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// The launcher's side and then the program's: what the user set stays for the
// program's own children; what the launcher chose is not passed on.
TEST(AllocatorEnvironment, TheLauncherFillsInAndTheProgramTakesBackOnlyItsOwnChoice) {
  struct Row {
    std::optional<std::string> users;
    std::string seen_by_the_program;
    std::optional<std::string> passed_on;
  };
  const Row rows[] = {{std::nullopt, "1024", std::nullopt}, {"64", "64", "64"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.seen_by_the_program);
    ::unsetenv(kAllocatorTunedVariable);
    if (row.users) {
      ::setenv(kAllocatorBatchVariable, row.users->c_str(), 1);
    } else {
      ::unsetenv(kAllocatorBatchVariable);
    }
    tune_allocator_environment();
    EXPECT_EQ(variable(kAllocatorBatchVariable), row.seen_by_the_program);
    forget_allocator_tuning();
    EXPECT_EQ(variable(kAllocatorBatchVariable), row.passed_on);
    EXPECT_EQ(variable(kAllocatorTunedVariable), std::nullopt);
  }
  ::unsetenv(kAllocatorBatchVariable);
}

}  // namespace
}  // namespace base
