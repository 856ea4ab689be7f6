/*
 * Runs the config setters through a dispatcher and reads the result back through the getters, the
 * state object and the file on disk. The fixture registers the commands, and each test calls
 * load() first, which writes the starting file and hands the state to the dispatcher. The table
 * tests apply their rows to one config in turn, so a row may rest on the rows before it. The last
 * tests cover refused arguments and a save that fails.
 */
#include "app/commands/gui_config_setters.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/commands/gui_config_getters.hpp"
#include "app/commands/tests/call_helper.hpp"
#include "app/state/config.hpp"
#include "base/log.hpp"
#include "base/testing/temp_dir.hpp"

namespace quelb::commands {
namespace {

using testing::call;

// Members are destroyed in reverse order, so the dispatcher with its two workers goes first, while
// the config, the folder and the log capture still exist. Keep dispatcher_ last.
class GuiConfigSettersTest : public ::testing::Test {
 protected:
  GuiConfigSettersTest() {
    ::setenv("LANG", "en_US.UTF-8", 1);
    register_gui_config_getters(dispatcher_);
    register_gui_config_setters(dispatcher_);
  }

  // Call this before run(): the commands work on the state that is registered here. The file must
  // be written first, because GuiConfigState::load reads it.
  void load(std::string_view file) {
    dir_.write("brumo/gui-config.json", file);
    config_ = state::GuiConfigState::load(std::make_shared<brumo_vpm::io::DefaultEnvironmentIo>(dir_.path()));
    dispatcher_.states().manage<state::GuiConfigState>(config_);
  }

  // Gives the answer's JSON whether the command succeeded or was refused, so a test tells them
  // apart by the text: "null" is a setter's success. A command that gets no answer yields text
  // that matches no expected JSON.
  std::string run(std::string command, std::string args = "{}") {
    auto answer = call(dispatcher_, std::move(command), std::move(args));
    return answer ? answer->json : "not a command";
  }

  base::ScopedLogCapture log_;
  base::testing::TempDir dir_;
  std::shared_ptr<state::GuiConfigState> config_;
  Dispatcher dispatcher_{{.version = "1.1.10", .workers = 2}};
};

TEST_F(GuiConfigSettersTest, EachSetterSavesItsKeyForTheGetter) {
  load("{}");
  struct Row {
    std::string setter;
    std::string args;
    std::string getter;
    std::string answer;
  };
  // Language and theme are free text: an empty or unknown language and the trailing space of "Dark
  // " come back unchanged. The list of log levels keeps its order and its duplicates.
  const Row rows[] = {
      {"environment_set_language", R"({"language":""})", "environment_language", R"("")"},
      {"environment_set_language", R"({"language":"xx"})", "environment_language", R"("xx")"},
      {"environment_set_theme", R"({"theme":"Dark "})", "environment_theme", R"("Dark ")"},
      {"environment_set_project_sorting", R"({"sorting":"nameReversed"})", "environment_get_project_sorting",
       R"("nameReversed")"},
      {"environment_set_project_view_mode", R"({"projectViewMode":"Grid"})", "environment_project_view_mode",
       R"("Grid")"},
      {"environment_set_logs_level", R"({"logsLevel":[]})", "environment_logs_level", "[]"},
      {"environment_set_logs_level", R"({"logsLevel":["Trace","Error","Trace"]})", "environment_logs_level",
       R"(["Trace","Error","Trace"])"},
      {"environment_set_gui_animation", R"({"guiAnimation":false})", "environment_gui_animation", "false"},
      {"environment_set_gui_compact", R"({"guiCompact":true})", "environment_gui_compact", "true"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.setter + " " + row.args);
    EXPECT_EQ(run(row.setter, row.args), "null");
    EXPECT_EQ(run(row.getter), row.answer);
  }
  EXPECT_EQ(run("environment_set_unity_hub_access_method", R"({"unityHubAccessMethod":"CallHub"})"), "null");
  // Read from the state, as no getter in this test covers this field.
  EXPECT_EQ(config_->get()->config.unity_hub_access_method, state::UnityHubAccessMethod::CallHub);
  // The file holds what the getters answered.
  auto file = state::GuiConfig::deserialize(dir_.read("brumo/gui-config.json"));
  ASSERT_TRUE(file.has_value());
  // Comparing the whole config also catches a field that is saved under a wrong key or lost on the
  // way to the file.
  EXPECT_EQ(*file, config_->get()->config);
}

// Starts at 32, a bit that belongs to no page. Backups adds 8 and gives 40, Appearance adds 1 and
// gives 41, and finishing Appearance again leaves 41. Clearing writes 0, so the unknown bit goes
// as well.
TEST_F(GuiConfigSettersTest, SetupPagesSetTheirBitAndClearingClearsAll) {
  load(R"({"setupProcessProgress":32})");
  EXPECT_EQ(run("environment_finished_setup_page", R"({"page":"Backups"})"), "null");
  EXPECT_EQ(run("environment_finished_setup_page", R"({"page":"Appearance"})"), "null");
  EXPECT_EQ(run("environment_finished_setup_page", R"({"page":"Appearance"})"), "null");
  EXPECT_EQ(run("environment_get_finished_setup_pages"), R"(["Appearance","Backups"])");
  // The bit of no page stays.
  EXPECT_EQ(config_->get()->config.setup_process_progress, 32u | 8u | 1u);
  EXPECT_EQ(run("environment_clear_setup_process"), "null");
  EXPECT_EQ(config_->get()->config.setup_process_progress, 0u);
  EXPECT_EQ(run("environment_get_finished_setup_pages"), "[]");
}

TEST_F(GuiConfigSettersTest, FavouriteTemplatesAreAddedOnceAndRemovedWhole) {
  load(R"({"favoriteTemplates":["a","b","a"]})");
  struct Row {
    std::string id;
    bool favorite;
    std::vector<std::string> after;
  };
  // The file starts with "a" twice, and one removal takes out both. Ids are compared exactly: "C"
  // is not "c", and removing "b" leaves " b" with its space. Adding a present id or removing an
  // absent one still answers success.
  const Row rows[] = {
      {"a", false, {"b"}},
      {"a", false, {"b"}},
      {"c", true, {"b", "c"}},
      {"c", true, {"b", "c"}},
      {"C", true, {"b", "c", "C"}},
      {" b", true, {"b", "c", "C", " b"}},
      {"b", false, {"c", "C", " b"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id + (row.favorite ? " on" : " off"));
    EXPECT_EQ(run("environment_set_template_favorite",
                  R"({"templateId":")" + row.id + R"(","favorite":)" + (row.favorite ? "true" : "false") + "}"),
              "null");
    EXPECT_EQ(config_->get()->config.favorite_templates, row.after);
  }
}

TEST_F(GuiConfigSettersTest, HiddenRepositoriesKeepTheOrderTheyWereHiddenIn) {
  load("{}");
  struct Row {
    std::string command;
    std::string id;
    std::vector<std::string> after;
  };
  // Hiding "A" a second time keeps its first place instead of moving it to the end. Showing an id
  // that is not hidden changes nothing, and the empty id is stored like another.
  const Row rows[] = {
      {"environment_hide_repository", "A", {"A"}},
      {"environment_hide_repository", "B", {"A", "B"}},
      {"environment_hide_repository", "com.ziruro.repos.official", {"A", "B", "com.ziruro.repos.official"}},
      {"environment_hide_repository", "A", {"A", "B", "com.ziruro.repos.official"}},
      {"environment_show_repository", "B", {"A", "com.ziruro.repos.official"}},
      {"environment_show_repository", "never hidden", {"A", "com.ziruro.repos.official"}},
      {"environment_hide_repository", "", {"A", "com.ziruro.repos.official", ""}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command + " " + row.id);
    EXPECT_EQ(run(row.command, R"({"repository":")" + row.id + "\"}"), "null");
    EXPECT_EQ(config_->get()->config.gui_hidden_repositories.to_vector(), row.after);
  }
  EXPECT_EQ(run("environment_set_hide_local_user_packages", R"({"value":true})"), "null");
  EXPECT_TRUE(config_->get()->config.hide_local_user_packages);
  auto file = state::GuiConfig::deserialize(dir_.read("brumo/gui-config.json"));
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(*file, config_->get()->config);
}

TEST_F(GuiConfigSettersTest, SavingTheSameValueRewritesTheFile) {
  load(R"({"theme":"dark"})");
  const std::string before = dir_.read("brumo/gui-config.json");
  EXPECT_EQ(run("environment_set_theme", R"({"theme":"dark"})"), "null");
  // The theme is the same before and after, so the text can differ only because a save is made
  // even without a change and adds the keys the starting file lacked.
  EXPECT_NE(dir_.read("brumo/gui-config.json"), before);  // written whole, every key
  EXPECT_EQ(run("environment_theme"), R"("dark")");
}

TEST_F(GuiConfigSettersTest, NamesInAnotherCaseAreRefusedAndChangeNothing) {
  load("{}");
  // A copy of the config, not a reference, so it still holds the old values for the comparison at
  // the end.
  const auto before = config_->get()->config;
  for (const auto& [command, args] :
       {std::pair{"environment_set_unity_hub_access_method", R"({"unityHubAccessMethod":"callHub"})"},
        {"environment_finished_setup_page", R"({"page":"backups"})"},
        {"environment_set_logs_level", R"({"logsLevel":["error"]})"}}) {
    SCOPED_TRACE(command);
    // The refusal comes as a JSON string, hence the quote at its start. The second run happens
    // only when the check fails, to show the answer.
    EXPECT_TRUE(run(command, args).starts_with("\"invalid args")) << run(command, args);
  }
  EXPECT_EQ(config_->get()->config, before);
}

TEST_F(GuiConfigSettersTest, AFailedSaveIsAnsweredAndTheOldValueStays) {
  load(R"({"theme":"light"})");
  // A folder where the file goes: no rename can replace it, whoever runs this.
  std::filesystem::remove(dir_.path() / "brumo/gui-config.json");
  // The file has to be removed before a folder can take its name, and the entry inside keeps that
  // folder from being empty.
  dir_.write("brumo/gui-config.json/keep", "");
  const auto answer = run("environment_set_theme", R"({"theme":"dark"})");
  EXPECT_TRUE(answer.starts_with(R"({"type":"Unrecoverable","message":)")) << answer;
  // The getter reads the state in memory, so this shows that an edit is not visible there when its
  // save fails.
  EXPECT_EQ(run("environment_theme"), R"("light")");
  // The lock was released: the next setter gets it.
  std::filesystem::remove_all(dir_.path() / "brumo/gui-config.json");
  EXPECT_EQ(run("environment_set_theme", R"({"theme":"dark"})"), "null");
  EXPECT_EQ(run("environment_theme"), R"("dark")");
}

}  // namespace
}  // namespace quelb::commands
