#pragma once
// The logging facade. Libraries log through `base::log_*` with their module path
// as the target ("brumo_vpm::environment::settings"); the application shell
// installs the sink that writes files and feeds the front end. Without a sink,
// Warn and Error go to standard error.
//
// The sink decides which records it keeps (`enabled`), and the formatting
// helpers ask it before they format, so a record nobody keeps costs no text.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace base {

enum class LogLevel { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// The levels' names, as records, settings and the front end write them: the
// level numbered n is kLogLevelNames[n - 1].
inline constexpr std::string_view kLogLevelNames[] = {"Error", "Warn", "Info", "Debug", "Trace"};

std::string_view to_string(LogLevel level);

struct LogEntry {
  std::chrono::system_clock::time_point time;
  LogLevel level;
  std::string target;
  std::string message;
  // The record's "gui_toast" key: true asks the front end to pop a Warn up,
  // false keeps an Error from popping up; absent leaves it to the level.
  std::optional<bool> toast;
};

// Whether the front end shows a record as a toast: as its level says (Errors),
// always, or never.
enum class Toast { ByLevel, Yes, No };

class LogSink {
 public:
  virtual ~LogSink() = default;
  // Whether records of `level` under `target` are kept; asked before a
  // message is formatted and again by log_entry.
  virtual bool enabled(LogLevel level, std::string_view target) const {
    (void)level;
    (void)target;
    return true;
  }
  virtual void write(const LogEntry& entry) = 0;
  // Returns once every entry written before the call has reached its outputs.
  virtual void flush() {}
};

// Replaces the process-wide sink and returns the previous one. nullptr restores
// the standard-error fallback.
std::shared_ptr<LogSink> set_log_sink(std::shared_ptr<LogSink> sink);

// Whether a record would be kept: by the sink, or (without one) Warn and Error.
bool log_enabled(LogLevel level, std::string_view target);
// Waits until the sink has written everything logged before the call.
void log_flush();

void log_entry(LogEntry entry);
void log(LogLevel level, std::string_view target, std::string message, Toast toast = Toast::ByLevel);

template <class... Args>
void log_with_toast(LogLevel level, std::string_view target, Toast toast, fmt::format_string<Args...> f,
                    Args&&... args) {
  if (!log_enabled(level, target)) return;
  log(level, target, fmt::format(f, std::forward<Args>(args)...), toast);
}
template <class... Args>
void log_error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log_with_toast(LogLevel::Error, target, Toast::ByLevel, f, std::forward<Args>(args)...);
}
template <class... Args>
void log_warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log_with_toast(LogLevel::Warn, target, Toast::ByLevel, f, std::forward<Args>(args)...);
}
template <class... Args>
void log_info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log_with_toast(LogLevel::Info, target, Toast::ByLevel, f, std::forward<Args>(args)...);
}
template <class... Args>
void log_debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log_with_toast(LogLevel::Debug, target, Toast::ByLevel, f, std::forward<Args>(args)...);
}
template <class... Args>
void log_trace(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log_with_toast(LogLevel::Trace, target, Toast::ByLevel, f, std::forward<Args>(args)...);
}

// Collects entries while it is installed; for tests and for callers that need to
// see what an operation logged.
class CapturingLogSink : public LogSink {
 public:
  void write(const LogEntry& entry) override;
  std::vector<LogEntry> entries() const;
  // The messages of the entries logged at exactly `level`, under any target or
  // under `target` alone.
  std::vector<std::string> messages(LogLevel level) const;
  std::vector<std::string> messages(LogLevel level, std::string_view target) const;
  void clear();

 private:
  std::vector<std::string> matching(LogLevel level, std::optional<std::string_view> target) const;

  mutable std::mutex mutex_;
  std::vector<LogEntry> entries_;
};

// Installs a CapturingLogSink for its lifetime and restores the previous sink.
class ScopedLogCapture {
 public:
  ScopedLogCapture();
  ~ScopedLogCapture();
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;
  CapturingLogSink& sink() { return *sink_; }

 private:
  std::shared_ptr<CapturingLogSink> sink_;
  std::shared_ptr<LogSink> previous_;
};

}  // namespace base
