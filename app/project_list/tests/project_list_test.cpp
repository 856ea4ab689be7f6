/*
 * Runs ProjectListRefresh against temporary folders, with a clock function the test supplies. Each
 * test builds an environment on disk, starts a refresh with a Reports listener, waits for it to
 * finish, and only then compares the collected callbacks and the captured log lines. One test
 * steps the clock across the edge of the one-minute limit; the other makes the database impossible
 * to open and checks what is still reported.
 */
#include "app/project_list/project_list.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "base/testing/temp_dir.hpp"

namespace quelb::project_list {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using brumo_vpm::diz_db::RealProjectInformation;

// Everything a refresh reports, from whichever threads report it.
class Reports {
 public:
  // The callbacks hold a bare pointer to this object, so it must outlive every refresh that uses
  // them; the tests wait for refreshes before reading it.
  Listener listener() {
    return {
        .in_progress =
            [this](bool reading) {
              std::lock_guard lock(mutex_);
              in_progress_.push_back(reading);
            },
        .updated =
            [this](const RealProjectInformation& info) {
              std::lock_guard lock(mutex_);
              updated_.push_back(info);
            },
    };
  }
  std::vector<bool> in_progress() {
    std::lock_guard lock(mutex_);
    return in_progress_;
  }
  std::vector<RealProjectInformation> updated() {
    std::lock_guard lock(mutex_);
    return updated_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    in_progress_.clear();
    updated_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<bool> in_progress_;
  std::vector<RealProjectInformation> updated_;
};

// A Unity project folder that loads.
fs::path make_project(const base::testing::TempDir& dir, std::string_view relative) {
  dir.write(std::string(relative) + "/Packages/manifest.json", "{}");
  dir.write(std::string(relative) + "/ProjectSettings/ProjectVersion.txt",
            "m_EditorVersion: 2022.3.22f1\nm_EditorVersionWithRevision: 2022.3.22f1 (887be4894c44)\n");
  return dir / relative;
}

TEST(ProjectListRefresh, StartsAtMostOnceAMinute) {
  base::testing::TempDir dir;
  fs::create_directories(dir / "data");
  auto io = std::make_shared<brumo_vpm::io::DefaultEnvironmentIo>(dir / "data");
  std::atomic<Clock::time_point> now{Clock::time_point{} + 1h};
  // Time moves only when a row stores to now, so the limit is tested to the millisecond without
  // sleeping.
  ProjectListRefresh refresh({[&now] { return now.load(); }, 0ms, 4});
  Reports reports;
  base::ScopedLogCapture logs;
  const auto start = now.load();
  struct Row {
    std::chrono::milliseconds after;
    bool starts;
  };
  // A refresh is let through only when more than 60 seconds have passed since the last one that
  // started: exactly 60s is skipped, 60001ms runs. Skipped attempts do not push the limit back.
  // The next window counts from the start at 60001ms, so 120001ms is 60000ms later and skipped,
  // while 120002ms is 60001ms later and runs.
  for (const Row row : {Row{0ms, true}, Row{10s, false}, Row{60s, false}, Row{60001ms, true}, Row{120001ms, false},
                        Row{120002ms, true}}) {
    SCOPED_TRACE(row.after.count());
    now = start + row.after;
    reports.clear();
    EXPECT_EQ(refresh.start({}, io, reports.listener()), row.starts);
    // Without this wait, the closing false could still be missing from the reports.
    refresh.wait_for_refreshes();
    EXPECT_EQ(reports.in_progress(), (row.starts ? std::vector<bool>{true, false} : std::vector<bool>{}));
  }
  const auto infos = logs.sink().messages(base::LogLevel::Info);
  EXPECT_EQ(std::ranges::count(infos, "starting sync with real project..."), 3);
  EXPECT_EQ(std::ranges::count(infos, "skipped sync with real project since last update was less than 1 minute ago"),
            3);
  // An empty list is refreshed and written all the same.
  EXPECT_EQ(std::ranges::count(infos, "loading real project information of 0 projects"), 3);
  EXPECT_EQ(std::ranges::count(infos, "updated database based on real project information"), 3);
}

TEST(ProjectListRefresh, ARefreshThatCannotOpenTheDatabaseStillReportsEveryProject) {
  base::testing::TempDir dir;
  const fs::path world = make_project(dir, "World");
  const fs::path file = dir.write("file.txt", "");
  fs::create_directories(dir / "broken/diz.liteDb");  // a folder where the database belongs
  auto io = std::make_shared<brumo_vpm::io::DefaultEnvironmentIo>(dir / "broken");
  base::ScopedLogCapture logs;
  ProjectListRefresh refresh({[] { return Clock::now(); }, 0ms, 1});
  Reports reports;
  ASSERT_TRUE(refresh.start({world.string(), file.string(), (dir / "gone").string()}, io, reports.listener()));
  refresh.wait_for_refreshes();
  EXPECT_EQ(reports.in_progress(), (std::vector<bool>{true, false}));
  const auto updated = reports.updated();
  ASSERT_EQ(updated.size(), 3u);
  // The plain file and the missing folder are the two that do not load; World loads even though
  // the database cannot be opened.
  EXPECT_EQ(std::ranges::count_if(updated, [](const RealProjectInformation& info) { return !info.loaded; }), 2);
  const auto errors = logs.sink().messages(base::LogLevel::Error);
  // An ASSERT, because errors[0] below needs an element to read.
  ASSERT_EQ(errors.size(), 1u) << "a file or a missing folder is not logged";
  EXPECT_TRUE(errors[0].starts_with("Error opening database: ")) << errors[0];
}

}  // namespace
}  // namespace quelb::project_list
