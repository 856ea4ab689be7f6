#include "app/logging.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <regex>

#include <gtest/gtest.h>

#include "base/testing/temp_dir.hpp"
#include "core/json/writer.hpp"

namespace quelb::logging {
namespace {

using base::LogEntry;
using base::LogLevel;
using base::testing::TempDir;

// Sets TZ for one test, so local times and offsets are known.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (previous_) {
      ::setenv("TZ", previous_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> previous_;
};

// 2024-05-01T04:45:12.123456Z
std::chrono::system_clock::time_point sample_time() {
  return std::chrono::system_clock::time_point(std::chrono::microseconds(1714538712123456));
}

LogEntry entry(LogLevel level, std::string message, std::optional<bool> toast = std::nullopt) {
  return LogEntry{sample_time(), level, "QUELB::commands", std::move(message), toast};
}

TEST(LoggingFilter, LevelsAndTargets) {
  struct Row {
    LogLevel level;
    std::string_view target;
    bool kept;
  };
  for (const Row& row : {
           Row{LogLevel::Error, "QUELB::commands", true},
           Row{LogLevel::Warn, "anything", true},
           Row{LogLevel::Info, "QUELB", true},
           Row{LogLevel::Debug, "brumo_vpm::unity_project::add_package", true},
           Row{LogLevel::Debug, "brumo_gui::unity", true},
           Row{LogLevel::Debug, "QUELB::commands", false},
           Row{LogLevel::Debug, "QUELB::logging", false},
           Row{LogLevel::Trace, "brumo_vpm::utils", false},
       }) {
    SCOPED_TRACE(std::string(base::to_string(row.level)) + " " + std::string(row.target));
    EXPECT_EQ(accepts(row.level, row.target), row.kept);
  }
}

TEST(LoggingFormat, TimeIsLocalWithNumericOffset) {
  struct Row {
    const char* tz;
    std::string_view text;
  };
  for (const Row& row : {
           Row{"UTC0", "2024-05-01T04:45:12.123456+00:00"},
           Row{"JST-9", "2024-05-01T13:45:12.123456+09:00"},
           Row{"EST5", "2024-04-30T23:45:12.123456-05:00"},
           Row{"IST-5:30", "2024-05-01T10:15:12.123456+05:30"},
       }) {
    SCOPED_TRACE(row.tz);
    ScopedTimeZone tz(row.tz);
    EXPECT_EQ(format_time(sample_time()), row.text);
  }
}

TEST(LoggingFormat, LineRightAlignsTheLevel) {
  ScopedTimeZone tz("JST-9");
  EXPECT_EQ(format_line(entry(LogLevel::Info, "hello")),
            "2024-05-01T13:45:12.123456+09:00 [ INFO] QUELB::commands: hello");
  EXPECT_EQ(format_line(entry(LogLevel::Error, "bad")),
            "2024-05-01T13:45:12.123456+09:00 [ERROR] QUELB::commands: bad");
  EXPECT_EQ(format_line(entry(LogLevel::Warn, "w")), "2024-05-01T13:45:12.123456+09:00 [ WARN] QUELB::commands: w");
  EXPECT_EQ(format_line(entry(LogLevel::Debug, "d")), "2024-05-01T13:45:12.123456+09:00 [DEBUG] QUELB::commands: d");
}

TEST(LoggingFormat, EntryJsonAlwaysCarriesGuiToastAndTheId) {
  ScopedTimeZone tz("UTC0");
  namespace json = brumo_vpm::json;
  EXPECT_EQ(json::write(entry_to_json({"0f-7", entry(LogLevel::Warn, "w", true)}), json::Layout::Compact),
            R"({"time":"2024-05-01T04:45:12.123456+00:00","level":"Warn","target":"QUELB::commands",)"
            R"("message":"w","gui_toast":true,"id":"0f-7"})");
  EXPECT_EQ(entry_to_json({"0f-8", entry(LogLevel::Error, "e", false)}).at("gui_toast"), false);
  EXPECT_TRUE(entry_to_json({"0f-9", entry(LogLevel::Error, "e")}).at("gui_toast").is_null());
}

TEST(LoggingFiles, FileNameFormAndRecognition) {
  ScopedTimeZone tz("JST-9");
  EXPECT_EQ(log_file_name(sample_time()), "brumo-2024-05-01_13-45-12.123456.log");
  struct Row {
    std::string_view name;
    bool matches;
  };
  for (const Row& row : {
           Row{"brumo-2024-05-01_13-45-12.123456.log", true},
           Row{"brumo-0000-00-00_00-00-00.000000.log", true},
           Row{"brumo-latest.log", false},
           Row{"brumo-2024-05-01_13-45-12.12345a.log", false},
           Row{"brumo-2024-05-01_13-45-12.1234567.log", false},
           Row{"brumo-2024-05-01_13-45-12.123456.txt", false},
           Row{"Brumo-2024-05-01_13-45-12.123456.log", false},
           Row{"brumo-2024-05-01-13-45-12.123456.log", false},
       }) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(is_log_file_name(row.name), row.matches);
  }
}

TEST(LoggingFiles, CleanupKeepsThirtyNewestAndIgnoresOtherNames) {
  TempDir dir;
  std::vector<std::string> names;
  for (int i = 0; i < 35; ++i) {
    names.push_back(fmt::format("brumo-2024-05-{:02}_10-00-00.000000.log", i + 1));
    dir.write(names.back(), "x");
  }
  dir.write("brumo-latest.log", "x");
  dir.write("brumo-2024-05-0x_10-00-00.000000.log", "x");
  cleanup_old_logs(dir.path());
  for (int i = 0; i < 35; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(std::filesystem::exists(dir / names[i]), i >= 5);
  }
  EXPECT_TRUE(std::filesystem::exists(dir / "brumo-latest.log"));
  EXPECT_TRUE(std::filesystem::exists(dir / "brumo-2024-05-0x_10-00-00.000000.log"));
}

TEST(LoggingFiles, CleanupOfAMissingFolderLogsAnError) {
  TempDir dir;
  base::ScopedLogCapture capture;
  cleanup_old_logs(dir / "missing");
  auto errors = capture.sink().messages(LogLevel::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("error while reading log folder: ")) << errors[0];
}

TEST(GuiLoggerTest, WritesLinesKeepsRecentAndEmitsEvents) {
  ScopedTimeZone tz("UTC0");
  TempDir dir;
  auto file = dir / "run.log";
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  std::vector<std::string> events;
  std::mutex events_mutex;
  {
    GuiLogger logger(GuiLogger::Options{fd, nullptr});
    EXPECT_TRUE(logger.recent_entries().empty());
    logger.write(entry(LogLevel::Info, "before the front end"));
    logger.flush();
    logger.set_emitter([&](std::string_view name, const boost::json::value& payload) {
      std::lock_guard lock(events_mutex);
      events.push_back(std::string(name) + " " + std::string(payload.at("message").as_string()));
    });
    for (int i = 1; i < 300; ++i) logger.write(entry(LogLevel::Info, fmt::format("entry {}", i)));
    logger.flush();
    auto recent = logger.recent_entries();
    ASSERT_EQ(recent.size(), 256u);
    EXPECT_EQ(recent.front().entry.message, "entry 44");  // the 45th logged
    EXPECT_EQ(recent.back().entry.message, "entry 299");
  }
  ASSERT_EQ(events.size(), 299u);
  EXPECT_EQ(events.front(), "log entry 1");
  std::string text = TempDir::read_file(file);
  EXPECT_TRUE(text.starts_with("2024-05-01T04:45:12.123456+00:00 [ INFO] QUELB::commands: before the front end\n"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 300);
}

TEST(GuiLoggerTest, FacadeAsksTheFilterBeforeFormatting) {
  GuiLogger logger(GuiLogger::Options{-1, nullptr});
  auto previous = base::set_log_sink(std::shared_ptr<GuiLogger>(&logger, [](GuiLogger*) {}));
  base::log_debug("QUELB::commands", "dropped");
  base::log_debug("brumo_vpm::x", "kept");
  base::log_trace("brumo_vpm::x", "dropped");
  base::log_with_toast(LogLevel::Error, "QUELB", base::Toast::No, "quiet");
  base::log_flush();
  base::set_log_sink(previous);
  auto recent = logger.recent_entries();
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0].entry.message, "kept");
  EXPECT_EQ(recent[1].entry.toast, false);
}

// A tab keeps the ids of the entries it has shown: an entry read with the
// recent ones and sent live has one id, two entries never share one, not even
// two of the same text and time, nor two of different runs.
TEST(GuiLoggerTest, EveryEntryHasAnIdOfItsOwn) {
  std::vector<std::string> sent;
  std::mutex sent_mutex;
  std::vector<LoggedEntry> first_run;
  {
    GuiLogger logger(GuiLogger::Options{-1, nullptr});
    logger.set_emitter([&](std::string_view, const boost::json::value& payload) {
      std::lock_guard lock(sent_mutex);
      sent.emplace_back(payload.at("id").as_string());
    });
    for (int i = 0; i < 3; ++i) logger.write(entry(LogLevel::Error, "Path does not exist"));
    logger.flush();
    first_run = logger.recent_entries();
  }
  GuiLogger second(GuiLogger::Options{-1, nullptr});
  second.write(entry(LogLevel::Error, "Path does not exist"));
  second.flush();
  const auto second_run = second.recent_entries();

  ASSERT_EQ(first_run.size(), 3u);
  ASSERT_EQ(second_run.size(), 1u);
  std::vector<std::string> ids;
  for (const auto& logged : first_run) ids.push_back(logged.id);
  EXPECT_EQ(sent, ids);
  ids.push_back(second_run[0].id);
  const std::regex form("[0-9a-f]{16}-[0-9]+");
  for (const auto& id : ids) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(std::regex_match(id, form));
    EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 1);
  }
}

// The layouts of the data folder a run can find, and where its log file goes.
TEST(LoggingFiles, LogFolderPreparation) {
  struct Row {
    std::string_view name;
    bool brumo;
    bool former;
    bool current;
    bool opens;
    bool former_moved;
  };
  for (const Row& row : {
           Row{"fresh data folder", false, false, false, true, false},
           Row{"former folder only", true, true, false, true, true},
           Row{"both folders", true, true, true, true, false},
           Row{"former folder without brumo", false, true, false, false, false},
       }) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    if (row.brumo) std::filesystem::create_directories(dir / "brumo");
    if (row.former) dir.write("brumo-logs/brumo-2020-01-01_00-00-00.000000.log", "old");
    if (row.current) dir.write("brumo/gui-logs/brumo-2021-01-01_00-00-00.000000.log", "current");
    brumo_vpm::io::DefaultEnvironmentIo io(dir.path());
    prepare_log_folder(io);
    auto file = open_log_file(io, sample_time());
    ASSERT_EQ(file.has_value(), row.opens);
    if (file) {
      ::close(file->fd);
      EXPECT_EQ(file->path.parent_path(), dir / "brumo/gui-logs");
      struct stat st{};
      ASSERT_EQ(::stat(file->path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_EQ(std::filesystem::exists(dir / "brumo/gui-logs/brumo-2020-01-01_00-00-00.000000.log"), row.former_moved);
    EXPECT_EQ(std::filesystem::exists(dir / "brumo-logs"), row.former && !row.former_moved);
  }
}

// Installs the process's logger: one run per test process.
TEST(LoggingProcess, InitializeLoggerWritesThisRunsFile) {
  TempDir dir;
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  auto io = initialize_logger();
  ASSERT_TRUE(io) << io.error().message();
  start_logging(*io, RunLog::File);
  EXPECT_EQ(io->root(), dir / "DEZavuVereridAvudavodi");
  base::log_info("QUELB", "token {}", "shown");
  base::log_flush();
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(io->root() / "brumo/gui-logs")) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(is_log_file_name(files[0].filename().string()));
  std::string text = TempDir::read_file(files[0]);
  EXPECT_NE(text.find("[ INFO] QUELB::logging: logging to file " + files[0].string() + "\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("[ INFO] QUELB: token shown\n"), std::string::npos);
  auto entries = util_get_log_entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().at("message"), "token shown");
}

}  // namespace
}  // namespace quelb::logging
