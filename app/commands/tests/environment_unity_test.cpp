/*
 * Drives the Unity editor, Unity Hub and settings commands by name through a dispatcher, against
 * files in a temporary folder. A test first stores editors, settings or scripted dialog answers,
 * then calls commands and compares the JSON text they answer. Many also check what was left on
 * disk, since several commands must write nothing when they fail, are cancelled or have nothing
 * new to save. Editors to be picked are small shell scripts, so a version comes from really
 * running a program. The commands and the tests share one set of state objects, which is
 * registered before the commands are.
 */
#include "app/commands/environment_unity.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/commands/tests/call_helper.hpp"
#include "app/platform/dialogs.hpp"
#include "app/platform/testing/scripted_dialogs.hpp"
#include "app/state/config.hpp"
#include "app/state/settings.hpp"
#include "base/testing/scoped_env.hpp"
#include "base/testing/temp_dir.hpp"
#include "core/diz_db/connection.hpp"
#include "core/diz_db/unity_versions.hpp"
#include "core/environment/settings.hpp"
#include "core/io/environment_io.hpp"
#include "core/version/unity_version.hpp"

namespace quelb {
namespace {

namespace fs = std::filesystem;
using commands::Answer;
using commands::testing::call;

class EnvironmentUnityTest : public ::testing::Test {
 protected:
  // The members are built before this body runs, so the config is loaded while the data folder
  // does not exist yet. The states are handed over as shared pointers, which lets a test look at
  // the same objects that the handlers use.
  EnvironmentUnityTest() {
    fs::create_directories(dir_ / "data");
    dispatcher_.states().manage<brumo_vpm::io::DefaultEnvironmentIo>(io_);
    dispatcher_.states().manage<state::SettingsState>(settings_);
    dispatcher_.states().manage<state::GuiConfigState>(config_);
    commands::register_environment_unity(dispatcher_);
  }
  // The answers the next dialogs give, one a line ("cancel" cancels).
  void answer_dialogs(std::string_view answers) { dialogs_.answer(answers); }

  // A stand-in editor; it counts its runs in `runs`.
  fs::path fake_unity(std::string_view name, std::string_view body) {
    // The run is noted before the body starts, so it counts even if the body prints nonsense or
    // fails.
    return dir_.write_script(name, "echo run >> '" + (dir_ / "runs").string() + "'\n" + std::string(body));
  }
  // Each run appends "run" and a newline, 4 bytes, so a file of 8 bytes means two runs. No file
  // means that no script has run yet.
  std::size_t runs() const {
    if (!fs::exists(dir_ / "runs")) return 0;
    return dir_.read("runs").size() / 4;
  }

  // A call that gives no answer at all fails the test here. The rejected answer returned in its
  // place only lets the test go on, so a test that expects a rejection cannot pass by accident.
  Answer answer(std::string command, std::string args = "{}") {
    auto answered = call(dispatcher_, command, std::move(args));
    EXPECT_TRUE(answered) << command;
    return answered ? *answered : Answer{Answer::Kind::Rejected, ""};
  }

  // A rejection is recorded as a failure but its text is still returned, so the caller's
  // comparison shows it too.
  std::string ok(std::string command, std::string args = "{}") {
    Answer got = answer(command, std::move(args));
    EXPECT_EQ(got.kind, Answer::Kind::Ok) << command << ": " << got.json;
    return got.json;
  }

  // Three editors the way the peer may have stored them: one without a
  // readable version, which the answers leave out.
  void store_editors() {
    // A failed ASSERT leaves only this helper, not the test that called it; the test then goes on
    // with too few editors and fails at its own checks.
    auto connection = brumo_vpm::diz_db::DizDatabaseConnection::connect(*io_);
    ASSERT_TRUE(connection) << connection.error().message();
    using brumo_vpm::version::UnityVersion;
    // The last argument comes back as the third item of the editor's entry in the answers: true
    // for this one, false for the "cn" one.
    ASSERT_TRUE(brumo_vpm::diz_db::insert_unity_version(*connection, "/e/2022/Editor/Unity",
                                                        UnityVersion::parse("2022.3.22f1"), true));
    ASSERT_TRUE(brumo_vpm::diz_db::insert_unity_version(*connection, "/e/none/Editor/Unity", std::nullopt, false));
    ASSERT_TRUE(brumo_vpm::diz_db::insert_unity_version(*connection, "/e/cn/Editor/Unity",
                                                        UnityVersion::parse("2022.3.22f1c1"), false));
    ASSERT_TRUE(connection->save(*io_));
  }

  // Declared first because the members below build their paths from it, and so destroyed last,
  // after everything that uses the folder.
  base::testing::TempDir dir_;
  platform::testing::DialogScript dialogs_{dir_ / "dialogs"};
  // The default folders are derived from HOME, so the settings answer holds paths below this
  // folder and not below the real home of whoever runs the tests.
  base::testing::ScopedEnv home_{"HOME", (dir_ / "home").string()};
  std::shared_ptr<brumo_vpm::io::DefaultEnvironmentIo> io_ =
      std::make_shared<brumo_vpm::io::DefaultEnvironmentIo>(dir_ / "data");
  std::shared_ptr<state::SettingsState> settings_ = std::make_shared<state::SettingsState>();
  std::shared_ptr<state::GuiConfigState> config_ = state::GuiConfigState::load(io_);
  commands::Dispatcher dispatcher_{commands::Dispatcher::Options{"1.0.0"}};
};

TEST_F(EnvironmentUnityTest, UnityVersionsListReadableEditorsInStoredOrderWithTheRecommendedVersion) {
  store_editors();
  EXPECT_EQ(
      ok("environment_unity_versions"),
      R"({"unity_paths":[["/e/2022/Editor/Unity","2022.3.22f1",true],["/e/cn/Editor/Unity","2022.3.22f1c1",false]],)"
      R"("recommended_version":"2022.3.22f1",)"
      R"("install_recommended_version_link":"unityhub://2022.3.22f1/887be4894c44"})");
  // Listing the versions must not save settings as a side effect, unlike the settings view, which
  // fills in default folders.
  EXPECT_FALSE(fs::exists(dir_ / "data/settings.json"));
}

// Newest first, as every list of versions: the order the editors were found
// in tells the user nothing.
TEST_F(EnvironmentUnityTest, BothAnswersListTheEditorsNewestFirst) {
  {
    // The block closes this connection before the commands below are called.
    auto connection = brumo_vpm::diz_db::DizDatabaseConnection::connect(*io_);
    ASSERT_TRUE(connection) << connection.error().message();
    // The insertion order is neither rising nor falling, so the sorted answer cannot come from it.
    // 2022.3.22f1 and 2022.3.6f1 tell a comparison by number from one by text, which would put 3.6
    // above 3.22.
    for (const char* version : {"2018.4.36f1", "2022.3.22f1", "2019.4.31f1", "2022.3.6f1", "6000.0.23f1"}) {
      ASSERT_TRUE(brumo_vpm::diz_db::insert_unity_version(*connection, std::string("/e/") + version + "/Editor/Unity",
                                                          brumo_vpm::version::UnityVersion::parse(version), false));
    }
    ASSERT_TRUE(connection->save(*io_));
  }
  // Only this fragment is searched for, because the two answers differ in the fields around it.
  const std::string newest_first =
      R"("unity_paths":[["/e/6000.0.23f1/Editor/Unity","6000.0.23f1",false],)"
      R"(["/e/2022.3.22f1/Editor/Unity","2022.3.22f1",false],["/e/2022.3.6f1/Editor/Unity","2022.3.6f1",false],)"
      R"(["/e/2019.4.31f1/Editor/Unity","2019.4.31f1",false],["/e/2018.4.36f1/Editor/Unity","2018.4.36f1",false]])";
  EXPECT_NE(ok("environment_unity_versions").find(newest_first), std::string::npos);
  EXPECT_NE(ok("environment_get_settings").find(newest_first), std::string::npos);
}

TEST_F(EnvironmentUnityTest, SettingsViewFillsInDefaultFoldersOnceAndThenLeavesTheSharedFileAlone) {
  store_editors();
  const std::string home = (dir_ / "home").string();
  const std::string first = ok("environment_get_settings");
  EXPECT_EQ(
      first,
      R"({"default_project_path":")" + home +
          R"(/QUELB/Projects",)"
          R"("project_backup_path":")" +
          home +
          R"(/QUELB/Backups","unity_hub":"",)"
          R"("unity_paths":[["/e/2022/Editor/Unity","2022.3.22f1",true],["/e/cn/Editor/Unity","2022.3.22f1c1",false]],)"
          R"("show_prerelease_packages":false,"backup_format":"default","release_channel":"stable",)"
          R"("use_quelb_for_diz_protocol":false,"default_unity_arguments":null,"gui_animation":true,)"
          R"("gui_compact":false,"unity_hub_access_method":"ReadConfig","exclude_vpm_packages_from_backup":false})");
  // The first call found no settings file and saved one with the default folders.
  const fs::path file = dir_ / "data/settings.json";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_FALSE(fs::exists(dir_ / "home/QUELB")) << "the folders are not created";

  const std::string bytes = base::testing::TempDir::read_file(file);
  const auto written = fs::last_write_time(file);
  // Older than the cache's freshness, so the second call reads the file again.
  fs::last_write_time(file, written - std::chrono::hours(1));
  // Read back rather than computed, so that the later comparison uses the time as the file system
  // stored it.
  const auto backdated = fs::last_write_time(file);
  std::this_thread::sleep_for(state::SettingsState::kFreshFor + std::chrono::milliseconds(50));
  EXPECT_EQ(ok("environment_get_settings"), first);
  // Equal bytes alone would also result from writing the same content again; the unchanged time
  // below rules that out.
  EXPECT_EQ(base::testing::TempDir::read_file(file), bytes);
  EXPECT_EQ(fs::last_write_time(file), backdated);
}

TEST_F(EnvironmentUnityTest, SettingsViewKeepsStoredFoldersAndAnswersAStoredHubThatIsGone) {
  fs::create_directories(dir_ / "data");
  // The backup path is present but empty, and it must stay empty: defaults are not put over stored
  // values.
  dir_.write("data/settings.json",
             R"({"defaultProjectPath":"/p","projectBackupPath":"","pathToUnityHub":"/gone/unityhub",)"
             R"("showPrereleasePackages":true})");
  const std::string got = ok("environment_get_settings");
  EXPECT_NE(got.find(R"("default_project_path":"/p","project_backup_path":"","unity_hub":"/gone/unityhub",)"),
            std::string::npos)
      << got;
  EXPECT_NE(got.find(R"("show_prerelease_packages":true)"), std::string::npos) << got;
}

// A Hub installed where Hubs are installed takes the place of a stored one
// that is missing or gone, and is saved once.
TEST_F(EnvironmentUnityTest, SettingsViewFindsAUnityHubAtADefaultPlace) {
  base::testing::ScopedEnv data_home("XDG_DATA_HOME", (dir_ / "xdg").string());
  const fs::path hub = dir_.write("xdg/flatpak/exports/bin/com.unity.UnityHub", "#!/bin/sh\n");
  // An empty path and a path that leads nowhere must both give way to the Hub found.
  for (const char* stored : {"", "/gone/unityhub"}) {
    SCOPED_TRACE(stored);
    dir_.write("data/settings.json", std::string(R"({"pathToUnityHub":")") + stored + "\"}");
    // The settings are cached for a moment: a fresh state reads the file.
    dispatcher_.states().manage<state::SettingsState>(std::make_shared<state::SettingsState>());
    EXPECT_NE(ok("environment_get_settings").find(R"("unity_hub":")" + hub.string() + "\""), std::string::npos);
    // Loaded straight from the file and not through the state's cache, which proves that the found
    // path was saved.
    auto saved = brumo_vpm::environment::Settings::load(*io_);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->vpm.path_to_unity_hub, hub.string());
  }
}

TEST_F(EnvironmentUnityTest, AnUnreadableDatabaseFailsBothCommandsAndTouchesNoSettings) {
  fs::create_directories(dir_ / "data");
  // 8192 bytes of "x" are no database, so opening it fails while the file itself exists.
  dir_.write("data/diz.liteDb", std::string(8192, 'x'));
  for (const char* command : {"environment_get_settings", "environment_unity_versions"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(answer(command).kind, Answer::Kind::Rejected);
  }
  // With a readable database the settings command would have created this file; its absence shows
  // that the failure came before any save.
  EXPECT_FALSE(fs::exists(dir_ / "data/settings.json"));
}

TEST_F(EnvironmentUnityTest, PickedEditorIsRunForItsVersionAndAddedOnce) {
  // The output has a revision in brackets and a Windows line end; only 6000.0.23f1 may end up in
  // the stored version.
  const fs::path unity = fake_unity("Editor/Unity", "printf '6000.0.23f1 (1c4764c07fb4)\\r\\n'\n");
  // The path differs from the first one only in the case of one letter, and must count as another
  // editor.
  const fs::path other_case = fake_unity("editor/Unity", "echo 2022.3.22f1\n");
  // One answer is used up by each pick below: cancelled, added, the same path again, then the
  // other path.
  answer_dialogs("cancel\n" + unity.string() + "\n" + unity.string() + "\n" + other_case.string() + "\n");
  EXPECT_EQ(ok("environment_pick_unity"), R"("NoFolderSelected")");
  EXPECT_EQ(runs(), 0u);
  // No start folder, and no filter: Linux editors have no extension.
  EXPECT_EQ(dialogs_.questions(), std::vector<std::string>{"pick_file\t\t\t\t"});
  EXPECT_EQ(ok("environment_pick_unity"), R"("Successful")");
  EXPECT_EQ(ok("environment_pick_unity"), R"("AlreadyAdded")");
  EXPECT_EQ(runs(), 2u) << "the editor runs before the duplicate check";
  EXPECT_EQ(ok("environment_pick_unity"), R"("Successful")");
  // The recommended version stays 2022.3.22f1 although a newer editor is stored.
  EXPECT_EQ(ok("environment_unity_versions"),
            R"({"unity_paths":[[")" + unity.string() + R"(","6000.0.23f1",false],[")" + other_case.string() +
                R"(","2022.3.22f1",false]],"recommended_version":"2022.3.22f1",)"
                R"("install_recommended_version_link":"unityhub://2022.3.22f1/887be4894c44"})");
}

TEST_F(EnvironmentUnityTest, AnEditorThatFailsIsReportedAndNothingIsStored) {
  // The script itself ends successfully, so the rejection comes from its output, which is no
  // version.
  const fs::path unity = fake_unity("Editor/Unity", "echo hello\n");
  answer_dialogs(unity.string() + "\n");
  Answer got = answer("environment_pick_unity");
  EXPECT_EQ(got.kind, Answer::Kind::Rejected);
  EXPECT_NE(got.json.find("invalid version: hello"), std::string::npos) << got.json;
  // Not even an empty database is left behind by the failed pick.
  EXPECT_FALSE(fs::exists(dir_ / "data/diz.liteDb"));
}

// The dialog starts where the stored Hub is, whether or not that folder still
// exists, with its name pre-filled; with none stored it starts as it likes.
TEST_F(EnvironmentUnityTest, PickedUnityHubIsStoredAsItWasChosen) {
  const fs::path gone = dir_.write("gone/unityhub", "");
  const fs::path hub = dir_.write("hub/unityhub.AppImage", "");
  answer_dialogs("cancel\n" + gone.string() + "\n" + hub.string() + "\n");
  EXPECT_EQ(ok("environment_pick_unity_hub"), R"({"type":"NoFolderSelected"})");
  EXPECT_FALSE(fs::exists(dir_ / "data/settings.json"));
  EXPECT_EQ(ok("environment_pick_unity_hub"), R"({"type":"Successful"})");
  // Read through the state object the handlers share, so the saved path is visible there as well.
  auto stored = settings_->load(*io_);
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)->settings.vpm.path_to_unity_hub, gone.string());
  // With the folder gone, the next dialog's start folder can come only from the stored path.
  fs::remove_all(dir_ / "gone");
  EXPECT_EQ(ok("environment_pick_unity_hub"), R"({"type":"Successful"})");
  // The first two questions have empty fields because no Hub was stored yet; the third carries the
  // folder and the file name of the first pick.
  EXPECT_EQ(dialogs_.questions(),
            (std::vector<std::string>{"pick_file\t\t\t\t", "pick_file\t\t\t\t",
                                      "pick_file\t\t" + (dir_ / "gone").string() + "\tunityhub\t"}));
}

// The refresh from Unity Hub through the commands (the refresh itself is
// app/state's): when no update runs, the progress question and the wait
// answer at once; the update answers whether a Hub was found.
TEST_F(EnvironmentUnityTest, UnityHubRefreshThroughTheSharedUpdate) {
  EXPECT_EQ(ok("environment_is_loading_from_unity_hub_in_progress"), "false");
  EXPECT_EQ(ok("environment_wait_for_unity_hub_update"), "null");

  {
    auto edit = config_->load_mut();
    edit->unity_hub_access_method = state::UnityHubAccessMethod::CallHub;
    ASSERT_TRUE(std::move(edit).save());
  }
  // Neither folder is ever created, so a Hub installed on the machine is not found through these
  // variables and the update answers false.
  base::testing::ScopedEnv data_home("XDG_DATA_HOME", (dir_ / "xdg").string());
  base::testing::ScopedEnv path("PATH", (dir_ / "no-bin").string());
  EXPECT_EQ(ok("environment_update_unity_paths_from_unity_hub"), "false");
  EXPECT_EQ(ok("environment_is_loading_from_unity_hub_in_progress"), "false");
}

}  // namespace
}  // namespace quelb
