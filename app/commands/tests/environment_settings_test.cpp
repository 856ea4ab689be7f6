/*
 * Sends settings commands as JSON through a dispatcher and checks the answer together with what
 * ended up in memory and on disk. The fixture shares its io, settings and GUI configuration
 * objects with the dispatcher, so a test looks at the very objects the commands change. Commands
 * expected to succeed go through the fixture's helper, while a refusal is read from the raw
 * answer. Saved values are then read back by a fresh load from the temporary folder. Folder
 * pickers take their answers from a script that has to be in place before the command is sent.
 */
#include "app/commands/environment_settings.hpp"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/commands/tests/call_helper.hpp"
#include "app/deep_links/deep_link_support.hpp"
#include "app/platform/dialogs.hpp"
#include "app/platform/testing/scripted_dialogs.hpp"
#include "app/state/config.hpp"
#include "app/state/settings.hpp"
#include "base/testing/scoped_env.hpp"
#include "base/testing/temp_dir.hpp"
#include "core/environment/settings.hpp"
#include "core/io/environment_io.hpp"

namespace quelb {
namespace {

namespace fs = std::filesystem;
using commands::Answer;
using commands::testing::call;

using base::testing::ScopedEnv;

class EnvironmentSettingsTest : public ::testing::Test {
 protected:
  // By the time this body runs the members below are built, so io_ and config_ are ready to hand
  // over. The fixture keeps its own pointers to what it registers.
  EnvironmentSettingsTest() {
    dispatcher_.states().manage<brumo_vpm::io::DefaultEnvironmentIo>(io_);
    dispatcher_.states().manage<state::SettingsState>(settings_);
    dispatcher_.states().manage<state::GuiConfigState>(config_);
    commands::register_environment_settings(dispatcher_);
  }

  // Answers the command's JSON text. The checks are EXPECTs because ASSERT cannot return from a
  // function with a result; with no answer at all the text is empty, and with a wrong kind the
  // error text is returned, so the caller's comparison fails visibly too.
  std::string ok(std::string command, std::string args) {
    auto answer = call(dispatcher_, command, std::move(args));
    EXPECT_TRUE(answer);
    if (!answer) return {};
    EXPECT_EQ(answer->kind, Answer::Kind::Ok) << command << ": " << answer->json;
    return answer->json;
  }

  // Looks the configuration up anew on each call, so a check after a command sees that command's
  // effect.
  const state::GuiConfig& config() const { return config_->get()->config; }

  // Declared first: io_ takes its path and config_ is loaded through io_. Members are destroyed in
  // reverse order, so the folder goes last.
  base::testing::TempDir dir_;
  std::shared_ptr<brumo_vpm::io::DefaultEnvironmentIo> io_ =
      std::make_shared<brumo_vpm::io::DefaultEnvironmentIo>(dir_.path());
  std::shared_ptr<state::SettingsState> settings_ = std::make_shared<state::SettingsState>();
  std::shared_ptr<state::GuiConfigState> config_ = state::GuiConfigState::load(io_);
  commands::Dispatcher dispatcher_{commands::Dispatcher::Options{"1.0.0"}};
};

// The rows share one fixture and run in order, each replacing the value the row before it left.
// For the Unity arguments an empty list is stored as an empty list, while null and a missing key
// both clear the optional; the "x" row between those two gives the last row something to clear.
TEST_F(EnvironmentSettingsTest, GuiConfigurationSettersStoreTheirValueAsSentAndSaveTheFile) {
  struct Row {
    std::string command;
    std::string args;
    std::function<bool(const state::GuiConfig&)> stored;
  };
  using V = std::vector<std::string>;
  for (const Row& row : {
           Row{"environment_set_release_channel", R"({"releaseChannel":"Stable"})",
               [](const state::GuiConfig& c) { return c.release_channel == "Stable"; }},
           Row{"environment_set_release_channel", R"({"releaseChannel":""})",
               [](const state::GuiConfig& c) { return c.release_channel.empty(); }},
           Row{"environment_set_backup_format", R"({"backupFormat":"tar-xz"})",
               [](const state::GuiConfig& c) { return c.backup_format == "tar-xz"; }},
           Row{"environment_set_exclude_vpm_packages_from_backup", R"({"excludeVpmPackagesFromBackup":true})",
               [](const state::GuiConfig& c) { return c.exclude_vpm_packages_from_backup; }},
           Row{"environment_set_default_unity_arguments", R"({"defaultUnityArguments":["-a","two words"]})",
               [](const state::GuiConfig& c) { return c.default_unity_arguments == V{"-a", "two words"}; }},
           Row{"environment_set_default_unity_arguments", R"({"defaultUnityArguments":[]})",
               [](const state::GuiConfig& c) { return c.default_unity_arguments == V{}; }},
           Row{"environment_set_default_unity_arguments", R"({"defaultUnityArguments":null})",
               [](const state::GuiConfig& c) { return !c.default_unity_arguments; }},
           Row{"environment_set_default_unity_arguments", R"({"defaultUnityArguments":["x"]})",
               [](const state::GuiConfig& c) { return c.default_unity_arguments == V{"x"}; }},
           Row{"environment_set_default_unity_arguments", "{}",
               [](const state::GuiConfig& c) { return !c.default_unity_arguments; }},
       }) {
    SCOPED_TRACE(row.command + " " + row.args);
    // What the reload below reads then comes from this row's save and not from an earlier one. A
    // file that is not there yet is no error for fs::remove.
    fs::remove(dir_ / "brumo/gui-config.json");
    EXPECT_EQ(ok(row.command, row.args), "null");
    EXPECT_TRUE(row.stored(config()));
    // Saved: a fresh load of the file reads the same value.
    EXPECT_TRUE(row.stored(state::GuiConfigState::load(io_)->get()->config));
  }
}

TEST_F(EnvironmentSettingsTest, AFailedSaveKeepsTheOldValue) {
  // The fixture loaded the configuration before this, so it is the save that meets the obstacle.
  fs::create_directories(dir_ / "brumo/gui-config.json");  // a folder where the file should be
  auto answer = call(dispatcher_, "environment_set_use_quelb_for_diz_protocol", R"({"useQuelbForDizProtocol":true})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->kind, Answer::Kind::Rejected);
  // Memory must not run ahead of the file: the value stays false because the save did not succeed.
  EXPECT_FALSE(config().use_quelb_for_diz_protocol);
}

TEST_F(EnvironmentSettingsTest, DizSchemeSwitchRegistersAndRemovesInTheBackground) {
  // Both variables have to be set before the command, as the registration writes below these
  // folders instead of the user's own.
  ScopedEnv data("XDG_DATA_HOME", (dir_ / "data").string());
  ScopedEnv conf("XDG_CONFIG_HOME", (dir_ / "config").string());
  EXPECT_EQ(ok("environment_set_use_quelb_for_diz_protocol", R"({"useQuelbForDizProtocol":true})"), "null");
  // The command answers before the registration is done, so the file may only be read after this
  // wait.
  deep_link_support::wait_for_background_work();
  EXPECT_TRUE(config().use_quelb_for_diz_protocol);
  EXPECT_NE(dir_.read("config/mimeapps.list").find("x-scheme-handler/diz="), std::string::npos);

  // Switching off starts background work as well, hence the second wait before the entry is looked
  // for again.
  EXPECT_EQ(ok("environment_set_use_quelb_for_diz_protocol", R"({"useQuelbForDizProtocol":false})"), "null");
  deep_link_support::wait_for_background_work();
  EXPECT_FALSE(config().use_quelb_for_diz_protocol);
  EXPECT_EQ(dir_.read("config/mimeapps.list").find("x-scheme-handler/diz="), std::string::npos);
}

TEST_F(EnvironmentSettingsTest, ShowPrereleasePackagesRewritesTheSettingsAndTheirBackup) {
  // The unknown key is there to show that a rewrite carries over what the program does not
  // understand.
  dir_.write("settings.json", R"({"showPrereleasePackages":false,"unknownKey":1})");
  EXPECT_EQ(ok("environment_set_show_prerelease_packages", R"({"value":true})"), "null");
  auto saved = brumo_vpm::environment::Settings::load(*io_);
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->vpm.show_prerelease_packages);
  // The two files are compared as whole texts, so the backup has to be written from the new
  // content, not the old.
  EXPECT_EQ(dir_.read("settings.json"), dir_.read("brumo/diz-settings-backup.json"));
  EXPECT_NE(dir_.read("settings.json").find("unknownKey"), std::string::npos);
}

// The dialogs start in the stored or default folder, or in its nearest
// existing ancestor.
TEST_F(EnvironmentSettingsTest, FolderPickersStoreTheChoiceAndTheDefaultTheyFilledIn) {
  // The defaults are built from HOME: home/QUELB/Backups and home/QUELB/Projects.
  ScopedEnv home("HOME", (dir_ / "home").string());
  fs::create_directories(dir_ / "home");
  const fs::path chosen = dir_.write("chosen/.keep", "").parent_path();
  // The byte 0xFF never occurs in UTF-8, so this folder can exist on disk but its path cannot be
  // stored as text.
  const std::string not_text = (dir_ / "bad\xff").string();
  fs::create_directories(not_text);  // the program takes no folder that is not there
  platform::testing::DialogScript dialogs(dir_ / "dialogs");
  // One line for each picker call below, in the order of the calls.
  dialogs.answer("cancel\ncancel\n" + not_text + "\n" + chosen.string() + "\n" + chosen.string() + "\ncancel\n");
  auto stored = [&] { return *brumo_vpm::environment::Settings::load(*io_); };

  // Cancelled with nothing stored: the default is saved all the same.
  EXPECT_EQ(ok("environment_pick_project_backup_path", "{}"), R"({"type":"NoFolderSelected"})");
  EXPECT_EQ(stored().vpm.project_backup_path, (dir_ / "home/QUELB/Backups").string());
  EXPECT_FALSE(fs::exists(dir_ / "home/QUELB/Backups"));
  // Cancelled with the field set: nothing is written.
  const auto written = fs::last_write_time(dir_ / "settings.json");
  // Lets the clock move on, so that a rewrite would show as a later file time.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ok("environment_pick_project_backup_path", "{}"), R"({"type":"NoFolderSelected"})");
  EXPECT_EQ(fs::last_write_time(dir_ / "settings.json"), written);

  // An unusable choice is refused, yet the default is filled in and saved just as after a cancel.
  EXPECT_EQ(ok("environment_pick_project_default_path", "{}"), R"({"type":"InvalidSelection"})");
  EXPECT_EQ(stored().vpm.default_project_path, (dir_ / "home/QUELB/Projects").string());
  EXPECT_EQ(ok("environment_pick_project_default_path", "{}"),
            R"({"type":"Successful","new_path":")" + chosen.string() + "\"}");
  EXPECT_EQ(stored().vpm.default_project_path, chosen.string());
  EXPECT_EQ(ok("environment_pick_project_backup_path", "{}"), R"({"type":"Successful"})");
  EXPECT_EQ(stored().vpm.project_backup_path, chosen.string());
  EXPECT_EQ(ok("environment_pick_project_default_path", "{}"), R"({"type":"NoFolderSelected"})");

  const std::string at_home = "pick_folder\t\t" + (dir_ / "home").string() + "\t\t";
  const std::string at_chosen = "pick_folder\t\t" + chosen.string() + "\t\t";
  // Neither default folder exists, so the first five dialogs climb to home, the fifth because the
  // backup path is still the default. Only the sixth finds a stored folder that exists, the one
  // chosen in the fourth.
  EXPECT_EQ(dialogs.questions(), (std::vector<std::string>{at_home, at_home, at_home, at_home, at_home, at_chosen}));
}

}  // namespace
}  // namespace quelb
