/*
 * Routes log records to one process-wide sink, or to standard error when none is installed. The
 * log function stamps the time and builds the entry, and log_entry takes the current sink, asks
 * whether it wants the record and hands it over. One mutex guards the sink slot, while a capturing
 * sink guards its entries with its own.
 */
#include "base/log.hpp"

#include <cstdio>

namespace base {

namespace {

// Never destroyed: threads that outlive main (a detached clean-up, a pool
// still winding down) may log while the process's statics are torn down.
std::mutex& sink_mutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
std::shared_ptr<LogSink>& sink_slot() {
  static auto* sink = new std::shared_ptr<LogSink>;
  return *sink;
}

std::shared_ptr<LogSink> current_sink() {
  // The returned copy keeps the sink alive if another thread replaces it meanwhile. The lock ends
  // here, so sink code runs without it and may call set_log_sink without deadlocking.
  std::lock_guard lock(sink_mutex());
  return sink_slot();
}

}  // namespace

std::string_view to_string(LogLevel level) {
  // Level 0 wraps to a huge index and level 6 gives index 5; both fall outside the table and get
  // the last name, "Trace".
  const auto index = static_cast<std::size_t>(level) - 1;
  return index < std::size(kLogLevelNames) ? kLogLevelNames[index] : kLogLevelNames[std::size(kLogLevelNames) - 1];
}

std::shared_ptr<LogSink> set_log_sink(std::shared_ptr<LogSink> sink) {
  std::lock_guard lock(sink_mutex());
  // After the swap the parameter holds the old sink, which goes back to the caller rather than
  // being destroyed under the lock.
  std::swap(sink_slot(), sink);
  return sink;
}

bool log_enabled(LogLevel level, std::string_view target) {
  auto sink = current_sink();
  if (sink) return sink->enabled(level, target);
  return level <= LogLevel::Warn;
}

void log_flush() {
  if (auto sink = current_sink()) sink->flush();
}

void log_entry(LogEntry entry) {
  if (auto sink = current_sink()) {
    if (sink->enabled(entry.level, entry.target)) sink->write(entry);
    return;
  }
  if (entry.level <= LogLevel::Warn) {
    // A string_view need not end in a NUL, so every piece is printed with an explicit length.
    std::fprintf(stderr, "[%.*s] %.*s: %.*s\n", static_cast<int>(to_string(entry.level).size()),
                 to_string(entry.level).data(), static_cast<int>(entry.target.size()), entry.target.data(),
                 static_cast<int>(entry.message.size()), entry.message.data());
  }
}

void log(LogLevel level, std::string_view target, std::string message, Toast toast) {
  std::optional<bool> key;
  if (toast != Toast::ByLevel) key = toast == Toast::Yes;
  log_entry(LogEntry{std::chrono::system_clock::now(), level, std::string(target), std::move(message), key});
}

void CapturingLogSink::write(const LogEntry& entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(entry);
}

std::vector<LogEntry> CapturingLogSink::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::vector<std::string> CapturingLogSink::messages(LogLevel level) const { return matching(level, std::nullopt); }

std::vector<std::string> CapturingLogSink::messages(LogLevel level, std::string_view target) const {
  return matching(level, target);
}

std::vector<std::string> CapturingLogSink::matching(LogLevel level, std::optional<std::string_view> target) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& e : entries_) {
    if (e.level == level && (!target || e.target == *target)) out.push_back(e.message);
  }
  return out;
}

void CapturingLogSink::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

ScopedLogCapture::ScopedLogCapture() : sink_(std::make_shared<CapturingLogSink>()) { previous_ = set_log_sink(sink_); }

// Whatever sink is installed now is replaced, so nested captures must end in reverse order of
// creation.
ScopedLogCapture::~ScopedLogCapture() { set_log_sink(previous_); }

}  // namespace base
