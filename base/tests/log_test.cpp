#include "base/log.hpp"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Log, CaptureSeesEntriesInOrderAndRestoresPreviousSink) {
  auto outer = std::make_shared<CapturingLogSink>();
  auto before = set_log_sink(outer);
  {
    ScopedLogCapture capture;
    log_warn("brumo_vpm::environment", "repository {} skipped", "x");
    log(LogLevel::Info, "quelb::commands", "toast me", Toast::Yes);
    auto entries = capture.sink().entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].level, LogLevel::Warn);
    EXPECT_EQ(entries[0].target, "brumo_vpm::environment");
    EXPECT_EQ(entries[0].message, "repository x skipped");
    EXPECT_FALSE(entries[0].toast);
    EXPECT_TRUE(entries[1].toast);
    EXPECT_EQ(capture.sink().messages(LogLevel::Info), std::vector<std::string>{"toast me"});
  }
  log_error("t", "after");
  EXPECT_EQ(outer->messages(LogLevel::Error), std::vector<std::string>{"after"});
  set_log_sink(before);
}

TEST(Log, LevelNames) {
  EXPECT_EQ(to_string(LogLevel::Error), "Error");
  EXPECT_EQ(to_string(LogLevel::Trace), "Trace");
  EXPECT_LT(LogLevel::Error, LogLevel::Warn);
}

}  // namespace
}  // namespace base
