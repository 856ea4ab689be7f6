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

// Whether an entry is also shown to the user as a toast.
enum class Toast { No, Yes };

class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void write(const LogEntry& entry) = 0;
};

// Replaces the process-wide sink and returns the previous one. nullptr restores
// the standard-error fallback.
std::shared_ptr<LogSink> set_log_sink(std::shared_ptr<LogSink> sink);

void log_entry(LogEntry entry);
void log(LogLevel level, std::string_view target, std::string message, Toast toast = Toast::No);

template <class... Args>
void log_error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(LogLevel::Error, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void log_warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(LogLevel::Warn, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void log_info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(LogLevel::Info, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void log_debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(LogLevel::Debug, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void log_trace(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(LogLevel::Trace, target, fmt::format(f, std::forward<Args>(args)...));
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
