#pragma once
// Progress of project copies and backups, and the throttle that keeps a
// report per file from flooding the front end: a project of 16,000 files
// would otherwise send 16,000 events in a few seconds.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace quelb::utils {

struct FileCopyProgress {
  std::uint64_t total = 0;
  std::uint64_t proceed = 0;
  std::string last_proceed;
  friend bool operator==(const FileCopyProgress&, const FileCopyProgress&) = default;
};

// May be called from several threads at once.
using ProgressCallback = std::function<void(const FileCopyProgress&)>;

// Forwards reports to a callback at most once per interval, never one with a
// lower `proceed` than the last forwarded (reports from parallel work arrive
// out of order). A report held back is forwarded by the next one due, by
// report_now or by flush. Thread-safe; the callback runs under the
// throttle's lock, one report at a time.
class ProgressThrottle {
 public:
  static constexpr std::chrono::milliseconds kDefaultInterval{50};

  explicit ProgressThrottle(ProgressCallback callback, std::chrono::milliseconds interval = kDefaultInterval);

  void report(FileCopyProgress progress);
  // Forwarded at once (a stage such as "finalizing..."); a held-back report
  // is dropped when this one is at least as far.
  void report_now(FileCopyProgress progress);
  // Forwards the report held back, if any.
  void flush();

 private:
  void forward(FileCopyProgress progress, std::chrono::steady_clock::time_point now);

  ProgressCallback callback_;
  std::chrono::milliseconds interval_;
  std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> last_time_;
  std::uint64_t last_proceed_ = 0;
  std::optional<FileCopyProgress> pending_;
};

}  // namespace quelb::utils
