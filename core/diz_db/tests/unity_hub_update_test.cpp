/*
 * Checks the update of the known Unity editors from Unity Hub, and the state that lets concurrent
 * requests share one run of it. The first group runs the real update against a temporary folder,
 * with a shell script in the place of the Hub. The second replaces the update by functions the
 * test controls, so it can decide when a run ends and who joins it. The first caller leads and
 * runs the update; later callers wait and take its outcome, or start over if the leader was lost
 * to an exception.
 */
#include "core/diz_db/unity_hub_update.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "base/testing/temp_dir.hpp"
#include "base/testing/wait.hpp"
#include "core/diz_db/connection.hpp"
#include "core/diz_db/tests/fixtures.hpp"
#include "core/diz_db/unity_versions.hpp"

namespace brumo_vpm::diz_db {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::testing::TempDir;

// Real ELF bytes for an editor binary, read from the source tree, which therefore has to be
// present when the test runs.
std::string elf_editor_bytes() {
  return TempDir::read_file(fs::path(QUELB_SOURCE_DIR) / "core/unity_hub/tests/fixtures/elf/x86_64.o");
}

class HubUpdate : public ::testing::Test {
 protected:
  // Members are built in the order they are declared: the folder first, then the access to it,
  // then the settings that use this access. Declaring them in another order would use a member
  // before it exists.
  HubUpdate() : io(dir / "data"), settings(io) {
    fs::create_directories(dir / "data");
    // The places where the Hub and its editors are looked for lie inside the temporary folder, so
    // a Hub installed on the machine cannot affect the result.
    options.locations =
        unity_hub::HubLocations{dir / "home/Unity/Hub/Editor", {dir / "config/UnityHub"}, dir / "machine"};
    options.hub_candidates = std::vector<fs::path>{dir / "opt/unityhub"};
  }
  // A stand-in for Unity Hub at the candidate place.
  void install_hub(std::string_view body) { dir.write_script("opt/unityhub", body); }
  std::vector<std::string> editors() {
    // Opens the database anew, so the list shows what the update saved to disk.
    auto connection = DizDatabaseConnection::connect(io);
    EXPECT_TRUE(connection.has_value());
    std::vector<std::string> out;
    for (const auto& record : get_unity_versions(*connection)) {
      // Joins the path and the origin into one text, so that a single comparison covers both.
      out.push_back(std::string(record.path().value_or("-")) + "|" + (record.loaded_from_hub() ? "hub" : "user"));
    }
    return out;
  }
  std::string at(std::string_view relative) const { return (dir / relative).string(); }

  TempDir dir;
  io::DefaultEnvironmentIo io;
  SettingsFileAccess settings;
  HubUpdateOptions options;
};

TEST_F(HubUpdate, ReadConfigListsTheHubsFoldersAndLeavesTheSettingsAlone) {
  dir.write("home/Unity/Hub/Editor/2022.3.22f1/Editor/Unity", elf_editor_bytes());
  // The method is left at its default, which reads the Hub's own files and starts no program.
  // There is no Hub path to remember, so the settings file is not even created.
  auto updated = update_unity_paths_from_hub(settings, io, options);
  ASSERT_TRUE(updated.has_value()) << updated.error().describe();
  EXPECT_TRUE(*updated);
  EXPECT_EQ(editors(), std::vector<std::string>{at("home/Unity/Hub/Editor/2022.3.22f1/Editor/Unity") + "|hub"});
  EXPECT_FALSE(fs::exists(dir / "data/settings.json"));
}

TEST_F(HubUpdate, CallHubWithoutAHubSavesTheSettingsAndOpensNoDatabase) {
  options.method = UnityHubAccessMethod::CallHub;
  auto updated = update_unity_paths_from_hub(settings, io, options);
  ASSERT_TRUE(updated.has_value()) << updated.error().describe();
  // False is a success with nothing found, not an error. The settings are written all the same,
  // but without a Hub there is no reason to create a database.
  EXPECT_FALSE(*updated);
  EXPECT_TRUE(fs::exists(dir / "data/settings.json"));
  EXPECT_FALSE(fs::exists(dir / "data/diz.liteDb"));
}

TEST_F(HubUpdate, CallHubRunsTheHubAndKeepsItsPath) {
  std::string exe = dir.write("editors/2022.3.22f1/Editor/Unity", "editor").string();
  // Imitates the line that the Hub prints for an installed editor: the version, then the path.
  install_hub("echo '2022.3.22f1 , installed at " + exe + "'\n");
  options.method = UnityHubAccessMethod::CallHub;
  auto updated = update_unity_paths_from_hub(settings, io, options);
  ASSERT_TRUE(updated.has_value()) << updated.error().describe();
  EXPECT_TRUE(*updated);
  EXPECT_EQ(editors(), std::vector<std::string>{exe + "|hub"});
  // The path of the Hub that was found is kept in the settings as well as the editors in the
  // database.
  EXPECT_NE(dir.read("data/settings.json").find("opt/unityhub"), std::string::npos);
}

TEST_F(HubUpdate, AFailingHubLeavesTheDatabaseButItsPathIsKept) {
  // An empty database file makes the check simple: any save would give it content.
  dir.write("data/diz.liteDb", "");
  install_hub("exit 2\n");
  options.method = UnityHubAccessMethod::CallHub;
  auto updated = update_unity_paths_from_hub(settings, io, options);
  ASSERT_FALSE(updated.has_value());
  EXPECT_EQ(updated.error().message(), "Unity Hub failed to get installed unity versions");
  EXPECT_EQ(dir.read("data/diz.liteDb"), "");
  // The Hub's path is saved even though its run failed, so finding the Hub does not depend on the
  // listing succeeding.
  EXPECT_NE(dir.read("data/settings.json").find("opt/unityhub"), std::string::npos);
}

TEST_F(HubUpdate, AHungHubFailsTheLeaderAndEveryWaiterAndLeavesNothingRunning) {
  // The script writes down its process id and then uses `exec`, so that `sleep` takes over the
  // same process. Without `exec` the id would belong to the shell, and `sleep` would be a child
  // that the check at the end could miss.
  install_hub("echo $$ > \"$(dirname \"$0\")/pid\"\nexec sleep 1000\n");
  options.method = UnityHubAccessMethod::CallHub;
  // Long enough for a busy machine to start the Hub, which then never ends.
  options.hub_timeout = 5000ms;
  UnityHubUpdateState state;
  base::ScopedLogCapture capture;
  auto update = [&] { return update_unity_paths_from_hub(settings, io, options); };
  auto leader = std::async(std::launch::async, [&] { return state.update_shared(update); });
  while (!state.in_progress()) std::this_thread::yield();
  // Started once the first update is known to be running, so this request cannot become the
  // leader.
  auto waiter = std::async(std::launch::async, [&] { return state.update_shared(update); });
  auto waited = std::async(std::launch::async, [&] { state.wait_for_update(); });

  auto led = leader.get();
  ASSERT_FALSE(led.has_value());
  EXPECT_NE(led.error().message().find("did not finish within 5000 ms"), std::string::npos) << led.error().message();
  auto followed = waiter.get();
  // The waiter either joined the hung update or ran its own after it: an error either way.
  ASSERT_FALSE(followed.has_value());
  // Waiting must end when the update fails, not just when it succeeds.
  ASSERT_EQ(waited.wait_for(base::testing::kPatience), std::future_status::ready);
  EXPECT_FALSE(state.in_progress());
  pid_t hub = static_cast<pid_t>(std::stol(dir.read("opt/pid")));
  // Signal 0 sends nothing and merely asks whether the process exists. An ended process that
  // nobody has waited for still counts as existing, so ESRCH shows that the Hub was both stopped
  // and reaped.
  EXPECT_TRUE(::kill(hub, 0) != 0 && errno == ESRCH);
}

// The shared state with stand-in updates that the test controls.
class SharedUpdate : public ::testing::Test {
 protected:
  // An update that blocks until released, counting its runs.
  UnityHubUpdateState::Update gated(base::IoResult<bool> result) {
    // The result is copied because the update runs on another thread after this function has
    // returned. A promise hands out its future once, so a second run on the same gate would throw
    // instead of passing unnoticed.
    return [this, result] {
      ++runs;
      gate.get_future().wait();
      return result;
    };
  }
  // Waits until `count` requests have joined the running update.
  void wait_for_joined(std::size_t count) {
    // Joining leaves no mark that a test could query, so the debug messages are counted. The text
    // has to match the logged one exactly, or the wait runs out.
    const bool joined = base::testing::eventually([&] {
      auto messages = capture.sink().messages(base::LogLevel::Debug);
      return static_cast<std::size_t>(std::count(messages.begin(), messages.end(),
                                                 "update unity paths requested but already updating, waiting for it "
                                                 "to finish")) >= count;
    });
    // FAIL ends this helper alone; the test that called it goes on to open its gate, so no thread
    // is left blocked.
    if (!joined) FAIL() << "requests did not join";
  }

  base::ScopedLogCapture capture;
  UnityHubUpdateState state;
  std::promise<void> gate;
  std::atomic<int> runs = 0;
};

TEST_F(SharedUpdate, ARequestDuringAnUpdateTakesItsOutcome) {
  for (bool outcome : {true, false}) {
    SCOPED_TRACE(outcome);
    // A promise can be fulfilled once, so each round needs a new one.
    gate = {};
    runs = 0;
    // Without this, the join message of the first round would satisfy the wait of the second
    // before its waiter had joined.
    capture.sink().clear();
    auto update = gated(outcome);
    auto leader = std::async(std::launch::async, [&] { return state.update_shared(update); });
    while (!state.in_progress()) std::this_thread::yield();
    auto waiter = std::async(std::launch::async, [&] { return state.update_shared(update); });
    // The gate stays shut until the waiter has joined. If the update ended earlier, the waiter
    // would run one of its own and the count below would be 2.
    wait_for_joined(1);
    EXPECT_TRUE(state.in_progress());
    gate.set_value();
    EXPECT_EQ(leader.get(), outcome);
    EXPECT_EQ(waiter.get(), outcome);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(state.in_progress());
  }
}

TEST_F(SharedUpdate, TheLeaderGetsItsErrorAndWaitersIoError) {
  auto update =
      gated(base::io_error(base::IoErrorKind::InvalidInput, "Unity Hub failed to get installed unity versions"));
  auto leader = std::async(std::launch::async, [&] { return state.update_shared(update); });
  while (!state.in_progress()) std::this_thread::yield();
  auto waiter = std::async(std::launch::async, [&] { return state.update_shared(update); });
  // The startup update goes through the same shared state. With no delay it joins the running
  // update as a second waiter, hence the wait for two.
  auto at_startup = std::async(std::launch::async, [&] { update_unity_hub_at_startup(state, update, 0ms); });
  wait_for_joined(2);
  gate.set_value();
  EXPECT_EQ(leader.get().error().message(), "Unity Hub failed to get installed unity versions");
  // Waiters learn that the update failed but not why: the detailed message stays with the leader.
  // The startup update logs the short form too, as it was a waiter here.
  EXPECT_EQ(waiter.get().error().message(), "io error");
  at_startup.get();
  EXPECT_EQ(capture.sink().messages(base::LogLevel::Error),
            std::vector<std::string>{"failed to update unity from unity hub: io error"});
}

TEST_F(SharedUpdate, WaitersOfAnAbandonedUpdateStartOver) {
  std::promise<void> throw_now;
  std::atomic<bool> first = true;
  UnityHubUpdateState::Update update = [&]() -> base::IoResult<bool> {
    ++runs;
    // Exactly one run gets true from the exchange. It blocks and then throws; later runs find
    // false and succeed.
    if (first.exchange(false)) {
      throw_now.get_future().wait();
      throw std::runtime_error("the leader's task went away");
    }
    return true;
  };
  auto leader = std::async(std::launch::async, [&] { return state.update_shared(update); });
  while (!state.in_progress()) std::this_thread::yield();
  auto waiter = std::async(std::launch::async, [&] { return state.update_shared(update); });
  auto waited = std::async(std::launch::async, [&] { state.wait_for_update(); });
  wait_for_joined(1);
  throw_now.set_value();
  // The exception reaches the leader's caller and is not turned into an error result.
  EXPECT_THROW((void)leader.get(), std::runtime_error);
  // There is no outcome to take over, so the waiter runs the update itself. That is the second of
  // the two runs counted below.
  EXPECT_EQ(waiter.get(), true);
  waited.get();
  EXPECT_EQ(runs, 2);
  auto messages = capture.sink().messages(base::LogLevel::Debug);
  EXPECT_NE(std::find(messages.begin(), messages.end(), "previous update failed with panic or was canceled, retrying"),
            messages.end());
  EXPECT_FALSE(state.in_progress());
}

TEST_F(SharedUpdate, WaitingWithNothingRunningReturnsAtOnce) {
  EXPECT_FALSE(state.in_progress());
  state.wait_for_update();
  // With nothing to join, the caller runs its own update and gets that result directly.
  EXPECT_EQ(state.update_shared([] { return base::IoResult<bool>(true); }), true);
  // The accessor returns the same object at each call, which is what lets separate callers share
  // one update.
  EXPECT_EQ(&unity_hub_update_state(), &unity_hub_update_state());
}

TEST_F(SharedUpdate, TheStartupUpdateWaitsAndLogsItsOutcome) {
  struct Row {
    base::IoResult<bool> result;
    base::LogLevel level;
    std::string message;
  };
  // Finding no Hub is logged as an error here, although the update itself reports it as a plain
  // false and not as a failure.
  const Row rows[] = {
      {true, base::LogLevel::Info, "finished updating unity from unity hub"},
      {false, base::LogLevel::Error, "Unity Hub not found"},
      {base::io_error(base::IoErrorKind::Other, "boom"), base::LogLevel::Error,
       "failed to update unity from unity hub: boom"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);
    capture.sink().clear();
    auto started = std::chrono::steady_clock::now();
    // Set inside the update, so the difference measures the delay before the run and not the time
    // of the whole call.
    std::chrono::steady_clock::time_point ran;
    update_unity_hub_at_startup(
        state,
        [&] {
          ran = std::chrono::steady_clock::now();
          return row.result;
        },
        50ms);
    EXPECT_GE(ran - started, 50ms);
    EXPECT_EQ(capture.sink().messages(row.level), std::vector<std::string>{row.message});
    for (const auto& entry : capture.sink().entries()) {
      // Debug entries are passed over; the target is demanded just of the messages that report the
      // outcome.
      if (entry.level != base::LogLevel::Debug) {
        EXPECT_EQ(entry.target, "QUELB::commands::start");
      }
    }
  }
}

// The stop may come before the delay begins or while it lasts. In both cases the call has to
// return early, without the 40 seconds passing and without an error being logged.
TEST_F(SharedUpdate, AStopDuringTheStartupDelaySkipsTheUpdate) {
  std::stop_source stop;
  auto at_startup = std::async(std::launch::async, [&] {
    update_unity_hub_at_startup(
        state, [&] { return base::IoResult<bool>(++runs > 0); }, std::chrono::seconds(40), stop.get_token());
  });
  stop.request_stop();
  EXPECT_EQ(at_startup.wait_for(base::testing::kPatience), std::future_status::ready);
  // The update would have raised this count, so 0 proves that it was skipped and not merely cut
  // short.
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(capture.sink().messages(base::LogLevel::Error).empty());
  EXPECT_FALSE(state.in_progress());
}

}  // namespace
}  // namespace brumo_vpm::diz_db
