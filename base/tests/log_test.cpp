/*
 * Checks which records reach the installed log sink and with what level, target, text and toast
 * setting. The sink is shared by the process, so each test that replaces it keeps the previous one
 * and puts it back.
 */
#include "base/log.hpp"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Log, CaptureSeesEntriesInOrderAndRestoresPreviousSink) {
  auto outer = std::make_shared<CapturingLogSink>();
  auto before = set_log_sink(outer);
  {
    ScopedLogCapture capture;
    // Without a toast argument the entry holds nullopt, which is distinct from an explicit yes or
    // no.
    log_warn("brumo_vpm::environment", "repository {} skipped", "x");
    log(LogLevel::Info, "quelb::commands", "toast me", Toast::Yes);
    log_with_toast(LogLevel::Error, "quelb::commands", Toast::No, "quiet {}", 1);
    auto entries = capture.sink().entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].level, LogLevel::Warn);
    EXPECT_EQ(entries[0].target, "brumo_vpm::environment");
    EXPECT_EQ(entries[0].message, "repository x skipped");
    EXPECT_EQ(entries[0].toast, std::nullopt);
    EXPECT_EQ(entries[1].toast, true);
    EXPECT_EQ(entries[2].toast, false);
    EXPECT_EQ(entries[2].message, "quiet 1");
    EXPECT_EQ(capture.sink().messages(LogLevel::Info), std::vector<std::string>{"toast me"});
  }
  // The capture has ended, so this record must arrive at the outer sink again.
  log_error("t", "after");
  EXPECT_EQ(outer->messages(LogLevel::Error), std::vector<std::string>{"after"});
  set_log_sink(before);
}

// A sink that keeps only Error records and counts how often a message was
// formatted for it.
class ErrorsOnly : public CapturingLogSink {
 public:
  bool enabled(LogLevel level, std::string_view) const override { return level == LogLevel::Error; }
};

struct CountsFormatting {
  // A pointer, because formatters get the value as const yet must still change the counter.
  int* count;
};

}  // namespace
}  // namespace base

// A specialisation of a template in fmt cannot be declared inside base, so the namespaces are
// closed around it.
template <>
struct fmt::formatter<base::CountsFormatting> : fmt::formatter<int> {
  auto format(const base::CountsFormatting& c, fmt::format_context& ctx) const {
    ++*c.count;
    // Prints the count after raising it, so the first record formatted reads "1".
    return fmt::formatter<int>::format(*c.count, ctx);
  }
};

namespace base {
namespace {

TEST(Log, RecordsTheSinkRejectsAreNeitherFormattedNorWritten) {
  auto sink = std::make_shared<ErrorsOnly>();
  auto before = set_log_sink(sink);
  int formatted = 0;
  log_debug("brumo_vpm::x", "{}", CountsFormatting{&formatted});
  // This message is already text, yet it must pass the level check too.
  log(LogLevel::Warn, "brumo_vpm::x", "direct");
  log_error("brumo_vpm::x", "{}", CountsFormatting{&formatted});
  set_log_sink(before);
  EXPECT_EQ(formatted, 1);
  ASSERT_EQ(sink->entries().size(), 1u);
  EXPECT_EQ(sink->entries()[0].message, "1");
  // Asked of the restored sink, which accepts Warn but not Info.
  EXPECT_TRUE(log_enabled(LogLevel::Warn, "any"));
  EXPECT_FALSE(log_enabled(LogLevel::Info, "any"));
}

TEST(Log, LevelNames) {
  EXPECT_EQ(to_string(LogLevel::Error), "Error");
  EXPECT_EQ(to_string(LogLevel::Trace), "Trace");
  // More severe levels compare as smaller.
  EXPECT_LT(LogLevel::Error, LogLevel::Warn);
}

}  // namespace
}  // namespace base
