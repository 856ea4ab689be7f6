#pragma once
// The logging facade. Libraries log through `base::log_*` with their module path
// as the target ("brumo_vpm::environment::settings"); the application shell
// installs the sink that writes files and feeds the front end. Without a sink,
// Warn and Error go to standard error.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace base {

enum class LogLevel { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view to_string(LogLevel level);

struct LogEntry {
  std::chrono::system_clock::time_point time;
  LogLevel level;
  std::string target;
  std::string message;
  bool toast = false;
};

class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void write(const LogEntry& entry) = 0;
  // Whether the sink keeps records of this level and target. The log_*
  // functions do not even format a record it would not keep.
  virtual bool enabled(LogLevel level, std::string_view target) const;
};

// Replaces the process-wide sink and returns the previous one. nullptr restores
// the standard-error fallback.
std::shared_ptr<LogSink> set_log_sink(std::shared_ptr<LogSink> sink);

void log_entry(LogEntry entry);
void log(LogLevel level, std::string_view target, std::string message, bool toast = false);

// Whether a record would be kept: the sink's answer, or without a sink, true
// for Error and Warn (which then go to standard error).
bool log_enabled(LogLevel level, std::string_view target);

namespace detail {
// The sink of one record, taken once: `keep` tells whether to format it at all.
struct RecordSink {
  std::shared_ptr<LogSink> sink;  // null: the standard-error fallback
  bool keep;
};
RecordSink record_sink(LogLevel level, std::string_view target);
void write_record(const RecordSink& to, LogLevel level, std::string_view target, std::string message);

template <class... Args>
void log_formatted(LogLevel level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  auto to = record_sink(level, target);
  if (!to.keep) return;
  write_record(to, level, target, fmt::format(f, std::forward<Args>(args)...));
}
}  // namespace detail

template <class... Args>
void log_error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  detail::log_formatted(LogLevel::Error, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void log_warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  detail::log_formatted(LogLevel::Warn, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void log_info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  detail::log_formatted(LogLevel::Info, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void log_debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  detail::log_formatted(LogLevel::Debug, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void log_trace(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  detail::log_formatted(LogLevel::Trace, target, f, std::forward<Args>(args)...);
}

// Collects entries while it is installed; for tests and for callers that need to
// see what an operation logged.
class CapturingLogSink : public LogSink {
 public:
  void write(const LogEntry& entry) override;
  std::vector<LogEntry> entries() const;
  // The messages of the entries logged at exactly `level`.
  std::vector<std::string> messages(LogLevel level) const;
  void clear();

 private:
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
