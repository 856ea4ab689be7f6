/*
 * Runs SettingsState against real files in a temporary folder, through an io layer that records
 * its calls and can be told to fail, and on a clock that moves only when a test moves it. load
 * answers a shared snapshot that is reused until it is one second old; load_mut takes the settings
 * out of the cache for an edit, which ends in save, maybe_save or a drop. Besides the values, many
 * tests count how often settings.json was opened, which tells a cached answer from a fresh read.
 */
#include "app/state/settings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <latch>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "base/testing/temp_dir.hpp"
#include "core/io/testing/faulty_environment_io.hpp"

namespace quelb::state {
namespace {

using namespace std::chrono_literals;
using brumo_vpm::io::DefaultEnvironmentIo;
using brumo_vpm::io::testing::FaultyEnvironmentIo;
using brumo_vpm::io::testing::IoOp;

class SettingsStateTest : public ::testing::Test {
 protected:
  // The file is on disk before a test body runs, so the first load finds "first". The io wraps the
  // real one: reads and writes do reach the folder.
  SettingsStateTest() {
    dir_.write("settings.json", R"({"pathToUnityExe":"first"})");
    io_ = std::make_shared<FaultyEnvironmentIo>(std::make_shared<DefaultEnvironmentIo>(dir_.path()));
  }

  // How often settings.json was opened for reading.
  std::size_t reads() const {
    // Only the exact text "open settings.json" counts, so writes and the temporary files beside
    // the target do not add to the number.
    auto calls = io_->calls();
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), "open settings.json"));
  }

  base::testing::TempDir dir_;
  std::shared_ptr<FaultyEnvironmentIo> io_;
  // Stands still unless a test adds to it, so snapshots age by exact amounts and without sleeping.
  MonotonicClock::time_point now_{};
  // The lambda reads now_ anew on each call; now_ is declared first so that it is set before the
  // state can ask for the time.
  SettingsState state_{[this] { return now_; }};
  base::ScopedLogCapture log_;
};

// Walks up to the limit and onto it: at 500 ms and 999 ms the same pointer comes back though the
// file has changed, and at 1000 ms the file is read again.
TEST_F(SettingsStateTest, ASnapshotServesEveryoneForLessThanOneSecond) {
  auto first = state_.load(*io_);
  ASSERT_TRUE(first.has_value()) << first.error().describe();
  EXPECT_EQ((*first)->settings.vpm.path_to_unity_exe, "first");
  dir_.write("settings.json", R"({"pathToUnityExe":"second"})");

  now_ += 500ms;
  EXPECT_EQ(state_.load(*io_)->get(), first->get());
  now_ += 499ms;
  EXPECT_EQ(state_.load(*io_)->get(), first->get());
  EXPECT_EQ(reads(), 1u);

  now_ += 1ms;  // 1.0 s after the read: stale
  auto second = state_.load(*io_);
  EXPECT_EQ((*second)->settings.vpm.path_to_unity_exe, "second");
  EXPECT_EQ(reads(), 2u);
}

// The latch lets all eight go at once on an empty cache. Equal pointers show that they share one
// snapshot, and the count of one shows that the others waited for that read instead of making
// their own.
TEST_F(SettingsStateTest, ConcurrentFirstReadersReadTheFilesOnce) {
  constexpr int kReaders = 8;
  std::latch go(kReaders);
  std::vector<std::future<const LoadedSettings*>> results;
  for (int i = 0; i < kReaders; ++i) {
    results.push_back(std::async(std::launch::async, [&] {
      go.arrive_and_wait();
      // The raw pointer outlives the returned shared_ptr because the cache still holds the
      // snapshot; here it is only compared, not followed.
      return state_.load(*io_).value().get();
    }));
  }
  const LoadedSettings* shared = results[0].get();
  for (int i = 1; i < kReaders; ++i) EXPECT_EQ(results[static_cast<std::size_t>(i)].get(), shared);
  EXPECT_EQ(reads(), 1u);
}

// An edit must not change what a reader is looking at. With snapshot still held, load_mut clones
// the settings and logs that; the reader keeps "first" while the saved edit becomes the cached
// value without another read.
TEST_F(SettingsStateTest, AnEditTakenWhileAReaderHoldsTheSnapshotIsACopy) {
  auto snapshot = state_.load(*io_).value();
  {
    auto edit = state_.load_mut(*io_);
    ASSERT_TRUE(edit.has_value());
    (*edit)->vpm.path_to_unity_exe = "edited";
    ASSERT_TRUE(std::move(*edit).save().has_value());
  }
  EXPECT_EQ(log_.sink().messages(base::LogLevel::Info),
            std::vector<std::string>{"Unwrapping settings arc failed, cloning..."});
  EXPECT_EQ(snapshot->settings.vpm.path_to_unity_exe, "first");
  EXPECT_EQ(reads(), 1u);

  // Without another holder the settings move out, and nothing is logged.
  log_.sink().clear();
  snapshot.reset();
  auto edit = state_.load_mut(*io_);
  EXPECT_EQ(edit.value()->vpm.path_to_unity_exe, "edited");
  EXPECT_TRUE(log_.sink().entries().empty());
}

// While an edit is open the cache is empty and a reader blocks. After a save it gets the edited
// value from memory, so one read in all; after a drop it reads the files itself, the second read.
TEST_F(SettingsStateTest, ReadersWaitForAnEditOfAFreshSnapshotAndTakeItsOutcome) {
  struct Row {
    const char* name;
    bool save;
    const char* expected;
    std::size_t reads;
  };
  const Row rows[] = {
      {"saved", true, "saved", 1},
      // Dropped: the readers read the files again.
      {"dropped", false, "first", 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // State and io are new for each row, so the counts start at zero. The folder is shared, so the
    // file is written again: the "saved" row leaves its own value there.
    SettingsState state([this] { return now_; });
    auto io = std::make_shared<FaultyEnvironmentIo>(std::make_shared<DefaultEnvironmentIo>(dir_.path()));
    dir_.write("settings.json", R"({"pathToUnityExe":"first"})");
    ASSERT_TRUE(state.load(*io).has_value());
    auto loaded = state.load_mut(*io);
    ASSERT_TRUE(loaded.has_value());
    // Held in an optional so that reset() can drop the edit in the middle of the scope, while the
    // reader is waiting.
    std::optional<SettingsMutRef> edit(std::move(*loaded));
    EXPECT_EQ(state.cached(), nullptr);

    std::atomic<bool> read_done{false};
    auto reader = std::async(std::launch::async, [&] {
      auto loaded = state.load(*io);
      read_done = true;
      return loaded.value()->settings.vpm.path_to_unity_exe;
    });
    // Gives the reader time to reach the lock. A reader that starts late would pass the check
    // below as well, so the values after it carry the rest of the proof.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(read_done);
    (*edit)->vpm.path_to_unity_exe = "saved";
    if (row.save) {
      ASSERT_TRUE(std::move(*edit).save().has_value());
    } else {
      edit.reset();
    }
    EXPECT_EQ(reader.get(), row.expected);
    auto calls = io->calls();
    EXPECT_EQ(static_cast<std::size_t>(std::count(calls.begin(), calls.end(), "open settings.json")), row.reads);
  }
}

// Ending an edit without changes must not make the snapshot young again. It is read at 0 ms and
// edited at 600 ms; at 999 ms it still serves, and at 1000 ms the files are read a second time.
TEST_F(SettingsStateTest, MaybeSaveOfAnUnchangedEditWritesNothingAndKeepsTheAge) {
  ASSERT_TRUE(state_.load(*io_).has_value());
  now_ += 600ms;
  auto edit = state_.load_mut(*io_);
  ASSERT_TRUE(std::move(*edit).maybe_save().has_value());
  // Every write goes through a temporary file beside its target.
  auto calls = io_->calls();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.find(".temp.") != c.npos; }), 0);
  now_ += 399ms;
  EXPECT_TRUE(state_.load(*io_).has_value());
  EXPECT_EQ(reads(), 1u);
  now_ += 1ms;  // stale exactly when the first snapshot would have been
  EXPECT_TRUE(state_.load(*io_).has_value());
  EXPECT_EQ(reads(), 2u);
}

// The counterpart of the test above: once marked, maybe_save writes both the settings and their
// backup. The single read is load_mut's own, on an empty cache; the load at the end is served from
// what was saved.
TEST_F(SettingsStateTest, MaybeSaveOfAMarkedEditWrites) {
  auto edit = state_.load_mut(*io_);
  (*edit)->vpm.path_to_unity_exe = "filled in";
  edit->mark_changed();
  ASSERT_TRUE(std::move(*edit).maybe_save().has_value());
  EXPECT_NE(dir_.read("settings.json").find("filled in"), std::string::npos);
  EXPECT_NE(dir_.read("brumo/diz-settings-backup.json").find("filled in"), std::string::npos);
  EXPECT_EQ(state_.load(*io_).value()->settings.vpm.path_to_unity_exe, "filled in");
  EXPECT_EQ(reads(), 1u);
}

// A save that fails loses the edit; one whose backup copy alone cannot be
// written has saved the edit, and says so.
TEST_F(SettingsStateTest, AFailedSaveLosesTheEditAndTheNextReaderReadsTheFiles) {
  // failing picks the write that breaks by part of its path. "settings.json.temp" does not occur
  // in the backup's name, so each row breaks one write only.
  struct Row {
    const char* failing;
    bool settings_written;
    bool backup_written;
  };
  const Row rows[] = {
      {"settings.json.temp", false, false},
      {"diz-settings-backup.json.temp", true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.failing);
    // A folder for each row, so that files from one row cannot satisfy the checks of the next.
    base::testing::TempDir dir;
    dir.write("settings.json", R"({"pathToUnityExe":"first"})");
    auto io = std::make_shared<FaultyEnvironmentIo>(std::make_shared<DefaultEnvironmentIo>(dir.path()));
    io->fail(IoOp::Write, base::IoError(base::IoErrorKind::Other, "disk full"), row.failing);
    SettingsState state([this] { return now_; });
    ASSERT_TRUE(state.load(*io).has_value());
    auto edit = state.load_mut(*io);
    (*edit)->vpm.path_to_unity_exe = "edited";
    edit->mark_changed();
    auto saved = std::move(*edit).save();
    EXPECT_EQ(saved.has_value(), row.settings_written);
    if (!saved) {
      EXPECT_NE(saved.error().describe().find("disk full"), std::string::npos);
      // With the cache empty, the load further down has to go to the file, which still says
      // "first" because the write failed before replacing it.
      EXPECT_EQ(state.cached(), nullptr);
    }
    EXPECT_EQ(dir.read("settings.json").find("edited") != std::string::npos, row.settings_written);
    EXPECT_EQ(std::filesystem::exists(dir / "brumo/diz-settings-backup.json"), row.backup_written);
    EXPECT_EQ(state.load(*io).value()->settings.vpm.path_to_unity_exe, row.settings_written ? "edited" : "first");
  }
  // A failed save is no drop without save.
  EXPECT_TRUE(log_.sink().messages(base::LogLevel::Error).empty());
}

// Only a marked edit is worth an error when it is dropped; the first block shows that an unmarked
// one goes silently.
TEST_F(SettingsStateTest, DroppingAMarkedEditLogsOnce) {
  {
    auto unchanged = state_.load_mut(*io_);
  }
  EXPECT_TRUE(log_.sink().messages(base::LogLevel::Error).empty());
  {
    auto changed = state_.load_mut(*io_);
    changed->mark_changed();
  }
  auto errors = log_.sink().messages(base::LogLevel::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("dropped without save: ")) << errors[0];
  // The lock went with it.
  EXPECT_TRUE(state_.load_mut(*io_).has_value());
}

// A failure is not cached: load, load_mut and the load after the mending each open the file, which
// makes three reads although the clock never moves.
TEST_F(SettingsStateTest, AFailedReadLeavesTheCacheEmptyAndIsTriedAgain) {
  dir_.write("settings.json", "{");
  EXPECT_FALSE(state_.load(*io_).has_value());
  EXPECT_FALSE(state_.load_mut(*io_).has_value());
  EXPECT_EQ(state_.cached(), nullptr);
  dir_.write("settings.json", R"({"pathToUnityExe":"mended"})");
  EXPECT_EQ(state_.load(*io_).value()->settings.vpm.path_to_unity_exe, "mended");
  EXPECT_EQ(reads(), 3u);
}

}  // namespace
}  // namespace quelb::state
