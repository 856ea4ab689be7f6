#include "base/log.hpp"

#include <cstdio>

namespace base {

namespace {

std::mutex& sink_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::shared_ptr<LogSink>& sink_slot() {
  static std::shared_ptr<LogSink> sink;
  return sink;
}

void print_to_stderr(const LogEntry& entry) {
  std::fprintf(stderr, "[%.*s] %.*s: %.*s\n", static_cast<int>(to_string(entry.level).size()),
               to_string(entry.level).data(), static_cast<int>(entry.target.size()), entry.target.data(),
               static_cast<int>(entry.message.size()), entry.message.data());
}

}  // namespace

std::string_view to_string(LogLevel level) {
  switch (level) {
    case LogLevel::Error: return "Error";
    case LogLevel::Warn: return "Warn";
    case LogLevel::Info: return "Info";
    case LogLevel::Debug: return "Debug";
    case LogLevel::Trace: return "Trace";
  }
  return "Trace";
}

bool LogSink::enabled(LogLevel, std::string_view) const { return true; }

bool log_enabled(LogLevel level, std::string_view target) { return detail::record_sink(level, target).keep; }

std::shared_ptr<LogSink> set_log_sink(std::shared_ptr<LogSink> sink) {
  std::lock_guard lock(sink_mutex());
  std::swap(sink_slot(), sink);
  return sink;
}

namespace detail {

RecordSink record_sink(LogLevel level, std::string_view target) {
  std::lock_guard lock(sink_mutex());
  const auto& sink = sink_slot();
  return {sink, sink ? sink->enabled(level, target) : level <= LogLevel::Warn};
}

void write_record(const RecordSink& to, LogLevel level, std::string_view target, std::string message) {
  LogEntry entry{std::chrono::system_clock::now(), level, std::string(target), std::move(message)};
  if (to.sink) {
    to.sink->write(entry);
  } else {
    print_to_stderr(entry);
  }
}

}  // namespace detail

void log_entry(LogEntry entry) {
  std::shared_ptr<LogSink> sink;
  {
    std::lock_guard lock(sink_mutex());
    sink = sink_slot();
  }
  if (sink) {
    sink->write(entry);
    return;
  }
  if (entry.level <= LogLevel::Warn) print_to_stderr(entry);
}

void log(LogLevel level, std::string_view target, std::string message, bool toast) {
  log_entry(LogEntry{std::chrono::system_clock::now(), level, std::string(target), std::move(message), toast});
}

void CapturingLogSink::write(const LogEntry& entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(entry);
}

std::vector<LogEntry> CapturingLogSink::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::vector<std::string> CapturingLogSink::messages(LogLevel level) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& e : entries_) {
    if (e.level == level) out.push_back(e.message);
  }
  return out;
}

void CapturingLogSink::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

ScopedLogCapture::ScopedLogCapture() : sink_(std::make_shared<CapturingLogSink>()) {
  previous_ = set_log_sink(sink_);
}

ScopedLogCapture::~ScopedLogCapture() { set_log_sink(previous_); }

}  // namespace base
