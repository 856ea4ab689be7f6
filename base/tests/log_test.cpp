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
    log(LogLevel::Info, "quelb::commands", "toast me", /*toast=*/true);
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

// Counts how often it is formatted.
struct Counted {
  int* formatted;
};

}  // namespace
}  // namespace base

template <>
struct fmt::formatter<base::Counted> : fmt::formatter<std::string_view> {
  auto format(const base::Counted& c, format_context& ctx) const {
    ++*c.formatted;
    return fmt::formatter<std::string_view>::format("counted", ctx);
  }
};

namespace base {
namespace {

class InfoAndAbove final : public CapturingLogSink {
 public:
  bool enabled(LogLevel level, std::string_view) const override { return level <= LogLevel::Info; }
};

TEST(Log, RecordsNobodyKeepsAreNotFormatted) {
  int formatted = 0;
  auto sink = std::make_shared<InfoAndAbove>();
  auto before = set_log_sink(sink);
  log_debug("t", "{}", Counted{&formatted});
  log_trace("t", "{}", Counted{&formatted});
  log_info("t", "{}", Counted{&formatted});
  EXPECT_EQ(formatted, 1);
  EXPECT_EQ(sink->messages(LogLevel::Info), std::vector<std::string>{"counted"});
  EXPECT_TRUE(sink->messages(LogLevel::Debug).empty());

  // Without a sink only Error and Warn reach standard error.
  set_log_sink(nullptr);
  EXPECT_FALSE(log_enabled(LogLevel::Info, "t"));
  EXPECT_TRUE(log_enabled(LogLevel::Warn, "t"));
  log_debug("t", "{}", Counted{&formatted});
  EXPECT_EQ(formatted, 1);
  set_log_sink(before);
}

TEST(Log, LevelNames) {
  EXPECT_EQ(to_string(LogLevel::Error), "Error");
  EXPECT_EQ(to_string(LogLevel::Trace), "Trace");
  EXPECT_LT(LogLevel::Error, LogLevel::Warn);
}

}  // namespace
}  // namespace base
