#pragma once
// Progress of project copies and backups: every entry done is reported, so
// the front end can show the file being worked on; it draws the latest report
// once per frame however fast they come.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace quelb::utils {

struct FileCopyProgress {
  std::uint64_t total = 0;
  std::uint64_t proceed = 0;
  std::string last_proceed;
  friend bool operator==(const FileCopyProgress&, const FileCopyProgress&) = default;
};

using ProgressCallback = std::function<void(const FileCopyProgress&)>;

// Counts the entries of one copy or backup, which finish on many threads at
// once, and reports each as it is counted. Counting and reporting happen
// under one lock, so the reports reach the callback one at a time with
// `proceed` rising by one from each to the next.
class ProgressCounter {
 public:
  ProgressCounter(ProgressCallback callback, std::uint64_t total);

  // One more entry done: reported with the new count and `name`.
  void count(std::string_view name);
  // A stage that counts nothing ("Collecting files", "finalizing...").
  void report(std::uint64_t proceed, std::string_view stage);

 private:
  ProgressCallback callback_;
  const std::uint64_t total_;
  std::mutex mutex_;
  std::uint64_t proceed_ = 0;
};

}  // namespace quelb::utils
