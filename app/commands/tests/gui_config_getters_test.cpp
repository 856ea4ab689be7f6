/*
 * Writes a config file, loads it into the dispatcher's state and compares the JSON that each
 * getter command answers. Fields the file leaves out show their defaults. A later edit of the same
 * state object must show in the next answer.
 */
#include "app/commands/gui_config_getters.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "app/commands/tests/call_helper.hpp"
#include "app/state/config.hpp"
#include "base/testing/temp_dir.hpp"

namespace quelb::commands {
namespace {

using testing::call;

// setupProcessProgress 5 is 4 + 1, one bit for each of the two pages answered. The file names no
// language, so "ja" comes from LANG, which has to be set before the config loads; theme and
// animation are defaults too.
TEST(GuiConfigGetters, AnswerTheCurrentFields) {
  ::setenv("LANG", "ja_JP.UTF-8", 1);
  base::testing::TempDir dir;
  dir.write("brumo/gui-config.json",
            R"({"setupProcessProgress":5,"logsLevel":["Error","Trace"],"guiCompact":true,"projectViewMode":"Grid",
                "defaultUnityArguments":["-batchmode"],"projectSorting":"nameReversed"})");
  auto config = state::GuiConfigState::load(std::make_shared<brumo_vpm::io::DefaultEnvironmentIo>(dir.path()));
  Dispatcher dispatcher(Dispatcher::Options{"1.1.10"});
  dispatcher.states().manage<state::GuiConfigState>(config);
  register_gui_config_getters(dispatcher);

  struct Row {
    std::string_view command;
    std::string_view value;
  };
  for (const Row& row : {
           Row{"environment_language", R"("ja")"},
           Row{"environment_theme", R"("system")"},
           Row{"environment_get_project_sorting", R"("nameReversed")"},
           Row{"environment_get_finished_setup_pages", R"(["Appearance","ProjectPath"])"},
           Row{"environment_logs_level", R"(["Error","Trace"])"},
           Row{"environment_gui_animation", "true"},
           Row{"environment_gui_compact", "true"},
           Row{"environment_project_view_mode", R"("Grid")"},
           Row{"environment_get_default_unity_arguments", R"(["-batchmode"])"},
       }) {
    SCOPED_TRACE(row.command);
    auto answer = call(dispatcher, std::string(row.command));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->kind, Answer::Kind::Ok) << answer->json;
    EXPECT_EQ(answer->json, row.value);
  }

  auto edit = config->load_mut();
  // The argument list is optional in the config; without one the command answers an empty array,
  // not null.
  edit->default_unity_arguments.reset();
  ASSERT_TRUE(std::move(edit).save());
  EXPECT_EQ(call(dispatcher, "environment_get_default_unity_arguments")->json, "[]");
}

}  // namespace
}  // namespace quelb::commands
