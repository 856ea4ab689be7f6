#pragma once
// The application's logger: every record of the process goes through one log
// thread to standard error, one file per run in "brumo/gui-logs", a buffer of
// the 256 most recent entries (util_get_log_entries) and, once the front end
// can be reached, a "log" event per entry.
//
// Each entry the front end receives carries an id of this run's own: a tab
// keeps the ids of the entries it has shown as toasts, so that a reload shows
// none twice. An id says nothing of its entry (a number counted up behind a
// random name of the run), so a tab's storage holds nothing that a guess of
// what an entry said could be tested against.
//
// Which records are kept: Error, Warn and Info from every target; Debug only
// from targets that begin with "brumo" (the package-manager core and the
// forwarded Unity output), so the application's own Debug records are dropped;
// Trace never.
//
// Logging never waits for the disk or the front end: the caller formats the
// message and queues it; the log thread writes. flush() waits for the queue.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "base/io_error.hpp"
#include "base/log.hpp"
#include "core/io/environment_io.hpp"

namespace quelb::logging {

inline constexpr std::string_view kTarget = "QUELB::logging";
inline constexpr std::string_view kLogFolder = "brumo/gui-logs";
inline constexpr std::string_view kFormerLogFolder = "brumo-logs";
inline constexpr std::size_t kRecentCapacity = 256;
inline constexpr std::size_t kLogFilesKept = 30;

// The filter of the application's logger.
bool accepts(base::LogLevel level, std::string_view target);

// 2024-05-01T13:45:12.123456+09:00: local time, six fractional digits, the
// offset always numeric (+00:00, never Z).
std::string format_time(std::chrono::system_clock::time_point time);
// The text line without its line feed:
// "<time> [ INFO] QUELB::logging: message".
std::string format_line(const base::LogEntry& entry);
// An entry as the front end receives it, with the id the logger gave it.
struct LoggedEntry {
  std::string id;
  base::LogEntry entry;
};

// {"time", "level", "target", "message", "gui_toast", "id"}; gui_toast is null when absent.
boost::json::value entry_to_json(const LoggedEntry& logged);

// brumo-2024-05-01_13-45-12.123456.log, from the local time.
std::string log_file_name(std::chrono::system_clock::time_point time);
// Exactly the form log_file_name produces, every digit position checked.
bool is_log_file_name(std::string_view name);

// Sends one event to every window of the front end. Set once the application
// can reach the front end; until then entries raise no event.
using EmitEvent = std::function<void(std::string_view event, const boost::json::value& payload)>;

class GuiLogger final : public base::LogSink {
 public:
  struct Options {
    // Open for appending, or -1 for a run without a log file. Owned by the
    // logger from now on.
    int file_fd = -1;
    // Where the text lines go besides the file; nullptr for nowhere.
    std::FILE* console = stderr;
  };

  // Starts the thread "logging".
  explicit GuiLogger(Options options);
  // Ends the log thread after it has written everything queued. The process's
  // own logger is never destroyed.
  ~GuiLogger() override;
  GuiLogger(const GuiLogger&) = delete;
  GuiLogger& operator=(const GuiLogger&) = delete;

  bool enabled(base::LogLevel level, std::string_view target) const override { return accepts(level, target); }
  void write(const base::LogEntry& entry) override;
  void flush() override;

  void set_emitter(EmitEvent emit);
  // The recent entries, oldest first.
  std::vector<LoggedEntry> recent_entries() const;

 private:
  struct FlushRequest {
    std::shared_ptr<std::promise<void>> done;
  };
  using Message = std::variant<base::LogEntry, FlushRequest>;

  void run();
  void handle(const base::LogEntry& entry);

  int file_fd_;
  std::FILE* console_;

  std::mutex queue_mutex_;
  std::condition_variable queue_ready_;
  std::deque<Message> queue_;
  bool closing_ = false;

  // "<16 random hex digits>-": every id of this run starts so, and a tab
  // that outlived an earlier run never takes this run's entries for its own.
  const std::string id_prefix_;
  std::uint64_t logged_ = 0;  // entries handled, on the log thread

  mutable std::mutex recent_mutex_;
  std::vector<LoggedEntry> recent_;  // ring of kRecentCapacity slots
  std::uint64_t oldest_ = 0;
  std::uint64_t next_ = 0;

  std::mutex emit_mutex_;
  std::shared_ptr<const EmitEvent> emit_;

  std::thread thread_;
};

// Creates "brumo/gui-logs" in the data folder unless it exists, taking over the
// former "brumo-logs" when only that exists (without creating "brumo" for it).
// Failures are left to the open of the log file.
void prepare_log_folder(const brumo_vpm::io::DefaultEnvironmentIo& io);
// Opens (creates, mode 0600) this run's file in the log folder for appending.
struct LogFile {
  int fd = -1;
  std::filesystem::path path;
};
base::IoResult<LogFile> open_log_file(const brumo_vpm::io::DefaultEnvironmentIo& io,
                                      std::chrono::system_clock::time_point start);

// Installs the process's logger in two steps. initialize_logger holds the
// records back and answers the data folder's file access; it fails only when
// the data folder cannot be named, and the caller ends the program then.
// start_logging, once the run knows what it is, starts the log thread with the
// records so far; a run that keeps a file (RunLog::File) prepares
// "brumo/gui-logs" (moving the former "brumo-logs" there when only that
// exists), opens its file (mode 0600) and makes the one pass of old-file
// removal. A start that only hands its command line to the running program
// writes to the console alone, and leaves no file behind.
enum class RunLog { File, ConsoleOnly };
base::IoResult<brumo_vpm::io::DefaultEnvironmentIo> initialize_logger();
void start_logging(const brumo_vpm::io::DefaultEnvironmentIo& io, RunLog run_log);

// The process's logger, or nullptr before start_logging.
GuiLogger* process_logger();
// From now on every entry is also sent as a "log" event.
void set_app_handle(EmitEvent emit);

// Deletes all but the kLogFilesKept newest log files of `folder`; other names
// are never touched.
void cleanup_old_logs(const std::filesystem::path& folder);

// The command util_get_log_entries: the recent entries, oldest first, in their
// JSON form.
boost::json::array util_get_log_entries();

}  // namespace quelb::logging
