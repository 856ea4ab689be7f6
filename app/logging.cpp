/*
 * Carries log records from the threads that make them to the console, a log file, a ring of recent
 * records and an event emitter. GuiLogger::write only queues a record; one log thread takes them
 * off in order and does the slow work. Until that logger exists a Pending sink holds the records:
 * initialize_logger installs it, and start_logging drains it into the new logger, so they must be
 * called in that order. The queue, the emitter and the ring each have their own mutex.
 */
#include "app/logging.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <future>
#include <utility>

#include <boost/json/object.hpp>
#include <fmt/format.h>

#include "base/descriptor_io.hpp"
#include "base/hex.hpp"
#include "base/paths.hpp"
#include "base/random.hpp"
#include "core/json/writer.hpp"

namespace quelb::logging {

namespace fs = std::filesystem;
using base::LogEntry;
using base::LogLevel;

namespace {

struct LocalTime {
  std::tm tm{};
  long microseconds = 0;
};

LocalTime local_time(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  auto since_epoch = time.time_since_epoch();
  // floor rounds towards the past even before 1970, so the rest is never negative: -0.25 s gives
  // second -1 and 750000 microseconds.
  auto seconds = floor<std::chrono::seconds>(since_epoch);
  LocalTime out;
  out.microseconds = static_cast<long>(duration_cast<microseconds>(since_epoch - seconds).count());
  std::time_t t = static_cast<std::time_t>(seconds.count());
  ::localtime_r(&t, &out.tm);
  return out;
}

std::string_view upper_level(LogLevel level) {
  switch (level) {
    case LogLevel::Error: return "ERROR";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Info: return "INFO";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Trace: return "TRACE";
  }
  return "TRACE";
}

// Linux allows 15 characters and refuses longer names; "remove-old-logs" uses all 15.
void name_thread(std::thread& thread, const char* name) { ::pthread_setname_np(thread.native_handle(), name); }

}  // namespace

// Debug records pass only for targets that start with "brumo"; Trace records never do.
bool accepts(LogLevel level, std::string_view target) {
  switch (level) {
    case LogLevel::Error:
    case LogLevel::Warn:
    case LogLevel::Info: return true;
    case LogLevel::Debug: return target.starts_with("brumo");
    case LogLevel::Trace: return false;
  }
  return false;
}

std::string format_time(std::chrono::system_clock::time_point time) {
  LocalTime local = local_time(time);
  long offset = local.tm.tm_gmtoff;
  char sign = offset < 0 ? '-' : '+';
  // The sign is already noted, so the divisions work on a positive number: -12600 seconds gives
  // '-', 12600 / 3600 = 3 and 210 % 60 = 30, hence "-03:30".
  if (offset < 0) offset = -offset;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}{}{:02}:{:02}", local.tm.tm_year + 1900,
                     local.tm.tm_mon + 1, local.tm.tm_mday, local.tm.tm_hour, local.tm.tm_min, local.tm.tm_sec,
                     local.microseconds, sign, offset / 3600, (offset / 60) % 60);
}

std::string format_line(const LogEntry& entry) {
  return fmt::format("{} [{:>5}] {}: {}", format_time(entry.time), upper_level(entry.level), entry.target,
                     entry.message);
}

boost::json::value entry_to_json(const LoggedEntry& logged) {
  const LogEntry& entry = logged.entry;
  boost::json::object out;
  out.reserve(6);
  out.emplace("time", format_time(entry.time));
  out.emplace("level", base::to_string(entry.level));
  out.emplace("target", entry.target);
  out.emplace("message", entry.message);
  // A record without a toast still carries the key, as null.
  if (entry.toast) {
    out.emplace("gui_toast", *entry.toast);
  } else {
    out.emplace("gui_toast", nullptr);
  }
  out.emplace("id", logged.id);
  return out;
}

// The fields run from year to microsecond at fixed widths, so sorting names as text sorts them by
// local time; cleanup_old_logs relies on that. A change here must be made in is_log_file_name's
// pattern too.
std::string log_file_name(std::chrono::system_clock::time_point time) {
  LocalTime local = local_time(time);
  return fmt::format("brumo-{:04}-{:02}-{:02}_{:02}-{:02}-{:02}.{:06}.log", local.tm.tm_year + 1900,
                     local.tm.tm_mon + 1, local.tm.tm_mday, local.tm.tm_hour, local.tm.tm_min, local.tm.tm_sec,
                     local.microseconds);
}

bool is_log_file_name(std::string_view name) {
  // 'd' stands for a digit; every other character must match as written.
  static constexpr std::string_view kPattern = "brumo-dddd-dd-dd_dd-dd-dd.dddddd.log";
  // Equal lengths also keep the index below within both strings.
  if (name.size() != kPattern.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (kPattern[i] == 'd') {
      if (name[i] < '0' || name[i] > '9') return false;
    } else if (name[i] != kPattern[i]) {
      return false;
    }
  }
  return true;
}

// ---- the logger ----

namespace {

std::string run_id_prefix() {
  std::array<std::uint8_t, 8> bytes{};
  // Without the system's generator the clock still tells one run from the
  // next: the name only has to differ between runs, not to be secret.
  if (!base::fill_random(bytes)) {
    const auto now = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    // Spreads the clock's count over the bytes, lowest first: 0x0102 gives 02, 01, then zeros.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(now >> (8 * i));
  }
  return base::to_hex(bytes) + "-";
}

}  // namespace

GuiLogger::GuiLogger(Options options)
    : file_fd_(options.file_fd), console_(options.console), id_prefix_(run_id_prefix()), recent_(kRecentCapacity) {
  // Started in the body, once the members it uses have been initialised.
  thread_ = std::thread([this] { run(); });
  name_thread(thread_, "logging");
}

// Records already queued are still written: run returns only when the queue is empty. The
// descriptor belongs to the logger and is closed after the join, because the log thread writes to
// it until then.
GuiLogger::~GuiLogger() {
  {
    std::lock_guard lock(queue_mutex_);
    closing_ = true;
  }
  queue_ready_.notify_one();
  if (thread_.joinable()) thread_.join();
  if (file_fd_ >= 0) ::close(file_fd_);
}

void GuiLogger::write(const LogEntry& entry) {
  {
    std::lock_guard lock(queue_mutex_);
    if (closing_) return;
    queue_.emplace_back(entry);
  }
  queue_ready_.notify_one();
}

// Sends a marker through the same queue as the records, so when it is answered, everything queued
// before it has been handled.
void GuiLogger::flush() {
  // The log thread itself (an event emitter that logs) cannot wait for itself.
  if (std::this_thread::get_id() == thread_.get_id()) return;
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  {
    std::lock_guard lock(queue_mutex_);
    if (closing_) return;
    queue_.emplace_back(FlushRequest{std::move(done)});
  }
  queue_ready_.notify_one();
  // Waits with the mutex released; the log thread needs it to reach the marker.
  finished.wait();
}

// The emitter is shared so that handle can copy the pointer under the lock and call it outside.
// One that is replaced during a call lives until that call ends. An empty function switches events
// off.
void GuiLogger::set_emitter(EmitEvent emit) {
  auto shared = emit ? std::make_shared<const EmitEvent>(std::move(emit)) : nullptr;
  std::lock_guard lock(emit_mutex_);
  emit_ = std::move(shared);
}

std::vector<LoggedEntry> GuiLogger::recent_entries() const {
  std::lock_guard lock(recent_mutex_);
  std::vector<LoggedEntry> out;
  out.reserve(static_cast<std::size_t>(next_ - oldest_));
  // oldest_ and next_ only grow; the remainder by kRecentCapacity gives the slot. The result runs
  // from oldest to newest.
  for (std::uint64_t i = oldest_; i < next_; ++i) out.push_back(recent_[i % kRecentCapacity]);
  return out;
}

void GuiLogger::run() {
  for (;;) {
    Message message;
    {
      std::unique_lock lock(queue_mutex_);
      queue_ready_.wait(lock, [&] { return closing_ || !queue_.empty(); });
      // The wait ended with nothing queued, so the logger is closing.
      if (queue_.empty()) return;
      message = std::move(queue_.front());
      queue_.pop_front();
    }
    // The lock is already released here, so threads that log do not wait for the console or the
    // disk.
    if (auto* flush = std::get_if<FlushRequest>(&message)) {
      if (console_ != nullptr) std::fflush(console_);
      flush->done->set_value();
      continue;
    }
    handle(std::get<LogEntry>(message));
  }
}

void GuiLogger::handle(const LogEntry& entry) {
  std::string line = format_line(entry);
  line.push_back('\n');
  if (console_ != nullptr) std::fwrite(line.data(), 1, line.size(), console_);
  if (file_fd_ >= 0) {
    const int error = base::write_all(file_fd_, line);
    // Printed directly: logging the failure would queue another record for the same failing file.
    if (error != 0 && console_ != nullptr) {
      std::fprintf(console_, "Error while logging: %s\n",
                   base::IoError::from_errno(error, "write log file").message().c_str());
    }
  }
  // Only the log thread counts, so logged_ needs no lock. The first record of a run ends in "-1".
  LoggedEntry logged{id_prefix_ + std::to_string(++logged_), entry};
  std::shared_ptr<const EmitEvent> emit;
  {
    std::lock_guard lock(emit_mutex_);
    emit = emit_;
  }
  // Built before the record is moved into the ring, and only if someone will receive it.
  boost::json::value json = emit ? entry_to_json(logged) : boost::json::value();
  {
    std::lock_guard lock(recent_mutex_);
    // When the ring is full, next_ falls on the oldest record's slot, so that record is given up
    // first.
    if (next_ - oldest_ == kRecentCapacity) ++oldest_;
    recent_[next_ % kRecentCapacity] = std::move(logged);
    ++next_;
  }
  // Called with no lock held, so an emitter may itself log or read the recent entries. The record
  // is already in the ring by then.
  if (emit) (*emit)("log", json);
}

// ---- the process's logger ----

namespace {

std::atomic<GuiLogger*> g_logger{nullptr};

}  // namespace

// An existing folder is used as it is, a former one is renamed into place, and only when neither
// is there is a new one made.
void prepare_log_folder(const brumo_vpm::io::DefaultEnvironmentIo& io) {
  if (io.is_dir(kLogFolder)) return;
  if (io.is_dir(kFormerLogFolder)) {
    (void)io.rename(kFormerLogFolder, kLogFolder);
    return;
  }
  if (io.create_dir_all(kLogFolder)) {
    // Logs can quote paths and messages of the user's projects: the folder is
    // the user's alone.
    if (auto folder = io.resolve(kLogFolder)) ::chmod(folder->c_str(), 0700);
  }
}

base::IoResult<LogFile> open_log_file(const brumo_vpm::io::DefaultEnvironmentIo& io,
                                      std::chrono::system_clock::time_point start) {
  auto path = io.resolve(fs::path(kLogFolder) / log_file_name(start));
  if (!path) return std::unexpected(std::move(path.error()));
  // Readable by the user alone, not inherited by programs this one executes, and refused if the
  // name is already a symbolic link. The caller takes over the descriptor.
  int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return std::unexpected(
        base::IoError::last_os_error(fmt::format("open log file {}", base::paths::to_utf8_lossy(*path))));
  return LogFile{fd, std::move(*path)};
}

namespace {

// The records of a run until it knows whether it writes a log file.
struct Pending final : base::LogSink {
  // Taken when the sink is made, so the file is named after the start of the run, not the moment
  // it is opened.
  std::chrono::system_clock::time_point start = std::chrono::system_clock::now();
  std::mutex mutex;
  std::vector<LogEntry> entries;
  bool enabled(LogLevel level, std::string_view target) const override { return accepts(level, target); }
  void write(const LogEntry& entry) override {
    std::lock_guard lock(mutex);
    entries.push_back(entry);
  }
  // A panic before then still reaches the console.
  void flush() override {
    for (const auto& entry : take()) std::fprintf(stderr, "%s\n", format_line(entry).c_str());
    std::fflush(stderr);
  }
  std::vector<LogEntry> take() {
    std::lock_guard lock(mutex);
    // Leaves the list empty, so records printed by flush are not written again by start_logging.
    return std::exchange(entries, {});
  }
};

// Set between a successful initialize_logger and start_logging. Being null otherwise makes a
// second start_logging do nothing.
std::shared_ptr<Pending> g_pending;

}  // namespace

base::IoResult<brumo_vpm::io::DefaultEnvironmentIo> initialize_logger() {
  // Installed first so that new_default's own record is kept.
  auto pending = std::make_shared<Pending>();
  base::set_log_sink(pending);
  auto io = brumo_vpm::io::DefaultEnvironmentIo::new_default();
  if (!io) {
    // No logger will follow, so the held records go to stderr and the sink is removed.
    pending->flush();
    base::set_log_sink(nullptr);
    return std::unexpected(std::move(io.error()));
  }
  g_pending = std::move(pending);
  return std::move(*io);
}

void start_logging(const brumo_vpm::io::DefaultEnvironmentIo& io, RunLog run_log) {
  const auto pending = std::exchange(g_pending, nullptr);
  if (!pending) return;
  // The file is handed to the log thread before its own record is written.
  int fd = -1;
  std::optional<LogEntry> file_record;
  if (run_log == RunLog::File) {
    prepare_log_folder(io);
    file_record = LogEntry{std::chrono::system_clock::now(), LogLevel::Info, std::string(kTarget), {}, std::nullopt};
    // If opening fails, fd stays -1 and the logger runs with the console alone; the record then
    // tells why.
    if (auto file = open_log_file(io, pending->start)) {
      fd = file->fd;
      file_record->message = fmt::format("logging to file {}", base::paths::to_utf8_lossy(file->path));
    } else {
      file_record->level = LogLevel::Error;
      file_record->message = fmt::format("error while opening log file: {}", file.error().message());
    }
  }

  // Never destroyed: records may be logged until the very end of the process.
  auto* logger = new GuiLogger(GuiLogger::Options{fd, stderr});
  g_logger = logger;
  // The deleter does nothing, so dropping the sink leaves the logger alive for g_logger.
  std::shared_ptr<GuiLogger> shared(logger, [](GuiLogger*) {});
  base::set_log_sink(shared);
  // Taken after the sink is switched, so a record logged in between goes to the logger and not
  // into the abandoned list.
  for (const auto& entry : pending->take()) logger->write(entry);
  if (!file_record) return;
  logger->write(*file_record);

  fs::path folder = io.root() / kLogFolder;
  // The folder is captured by copy because the detached thread can outlive this call.
  std::thread cleanup([folder] { cleanup_old_logs(folder); });
  name_thread(cleanup, "remove-old-logs");
  cleanup.detach();
}

GuiLogger* process_logger() { return g_logger; }

// Before start_logging there is no logger, and the emitter is dropped.
void set_app_handle(EmitEvent emit) {
  if (auto* logger = g_logger.load()) logger->set_emitter(std::move(emit));
}

void cleanup_old_logs(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  // Names are collected first and files removed afterwards, so the folder does not change under
  // the iterator. An error ends the loop and is reported below, with nothing removed.
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    std::string name = it->path().filename().string();
    if (is_log_file_name(name)) names.push_back(std::move(name));
  }
  if (error) {
    base::log_error(
        kTarget, "error while reading log folder: {}",
        base::IoError::from_errno(error.value(), fmt::format("read folder {}", base::paths::to_utf8_lossy(folder)))
            .message());
    return;
  }
  // Newest first, so the first kLogFilesKept names are the ones to keep.
  std::sort(names.begin(), names.end(), std::greater<>());
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i < kLogFilesKept) {
      base::log_debug(kTarget, "log to keep: {}", names[i]);
      continue;
    }
    if (fs::remove(folder / names[i], error)) {
      base::log_debug(kTarget, "removed old log: {}", names[i]);
    } else {
      base::log_debug(kTarget, "error while removing old log: {}: {}", names[i], error.message());
    }
  }
}

boost::json::array util_get_log_entries() {
  boost::json::array out;
  auto* logger = g_logger.load();
  if (logger == nullptr) return out;
  for (const auto& logged : logger->recent_entries()) out.push_back(entry_to_json(logged));
  return out;
}

}  // namespace quelb::logging
