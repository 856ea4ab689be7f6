/*
 * Runs the project-creation commands through a Dispatcher and checks their JSON answers together
 * with what they leave on disk, in the database and in the shared states. The fixture keeps its
 * data, settings and projects in one temporary folder and hands its states to the dispatcher
 * before the commands are registered. Creating a project needs the version of a template list, so
 * the tests first ask for the creation information, which stores a list in TemplatesState, and
 * pass its version on.
 */
#include "app/commands/environment_templates.hpp"

#include <filesystem>
#include <memory>
#include <string>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/commands/tests/call_helper.hpp"
#include "app/state/config.hpp"
#include "app/state/packages.hpp"
#include "app/state/settings.hpp"
#include "app/templates/template_file.hpp"
#include "app/templates/template_store.hpp"
#include "app/templates/templates_state.hpp"
#include "base/testing/temp_dir.hpp"
#include "core/diz_db/connection.hpp"
#include "core/diz_db/projects.hpp"
#include "core/http/curl_http_client.hpp"
#include "core/io/environment_io.hpp"
#include "core/unity_project/unity_project.hpp"

namespace quelb {
namespace {

namespace fs = std::filesystem;
using commands::Answer;
using commands::testing::call;

class ProjectCreationCommandsTest : public ::testing::Test {
 protected:
  ProjectCreationCommandsTest() {
    // No repository but the ones a test adds: nothing is fetched from outside.
    dir_.write("data/settings.json",
               fmt::format(R"({{"ignoreOfficialRepository":true,"ignoreCuratedRepository":true,)"
                           R"("defaultProjectPath":{}}})",
                           boost::json::serialize(boost::json::value((dir_ / "projects").string()))));
    // The fixture keeps its own pointers to io_, config_ and templates_, so a test can look
    // straight at the objects the commands changed.
    dispatcher_.states().manage<brumo_vpm::io::DefaultEnvironmentIo>(io_);
    dispatcher_.states().manage<brumo_vpm::http::HttpClient>(std::make_shared<brumo_vpm::http::CurlHttpClient>());
    dispatcher_.states().manage<state::SettingsState>(std::make_shared<state::SettingsState>());
    dispatcher_.states().manage<state::PackagesState>(std::make_shared<state::PackagesState>());
    dispatcher_.states().manage<state::GuiConfigState>(config_);
    dispatcher_.states().manage<templates::TemplatesState>(templates_);
    commands::register_environment_templates(dispatcher_);
  }

  // A call that brings no answer is recorded as a failure and replaced by a rejection, so the test
  // goes on without reading an empty optional.
  Answer answer(std::string command, std::string args = "{}") {
    auto got = call(dispatcher_, command, std::move(args));
    EXPECT_TRUE(got);
    return got ? *got : Answer{Answer::Kind::Rejected, "null"};
  }
  // A rejected answer is recorded as a failure but still parsed and returned, so the caller's own
  // comparison fails next to it.
  boost::json::value ok(std::string command, std::string args = "{}") {
    auto got = answer(command, std::move(args));
    EXPECT_EQ(got.kind, Answer::Kind::Ok) << command << ": " << got.json;
    return boost::json::parse(got.json);
  }
  // Asking has a side effect: it stores a new list under the next version, so a version obtained
  // earlier is stale after this call.
  std::uint32_t information_version() {
    return static_cast<std::uint32_t>(ok("environment_project_creation_information").at("templates_version").to_number<std::uint64_t>());
  }
  // The arguments are serialized as JSON rather than pasted together, so quotes or backslashes in
  // a path or a name arrive unchanged.
  std::string create_args(std::string_view name, std::string_view template_id, std::uint32_t version,
                          std::string_view unity = "2022.3.22f1") {
    boost::json::object args{{"basePath", (dir_ / "projects").string()},
                             {"projectName", name},
                             {"templateId", template_id},
                             {"templateVersion", version},
                             {"unityVersion", unity}};
    return boost::json::serialize(args);
  }

  // The order of these members matters: io_ is rooted in dir_, and config_ is loaded through io_.
  // They are built before the constructor's body runs, so config_ is loaded before settings.json
  // is written. On the way out the dispatcher goes first and the folder last.
  base::testing::TempDir dir_;
  std::shared_ptr<brumo_vpm::io::DefaultEnvironmentIo> io_ =
      std::make_shared<brumo_vpm::io::DefaultEnvironmentIo>(dir_ / "data");
  std::shared_ptr<state::GuiConfigState> config_ = state::GuiConfigState::load(io_);
  std::shared_ptr<templates::TemplatesState> templates_ = std::make_shared<templates::TemplatesState>();
  commands::Dispatcher dispatcher_{commands::Dispatcher::Options{"1.0.0"}};
};

TEST_F(ProjectCreationCommandsTest, TheNameCheckAnswersItsResultByName) {
  // This folder is what "  Taken " collides with, which shows that the name is trimmed before it
  // is looked up. "100%" and the accented name are answered with a result of their own rather than
  // "Ok".
  fs::create_directories(dir_ / "projects/Taken");
  struct Row {
    std::string name, expected;
  } rows[] = {
      {"New", "Ok"}, {"  Taken ", "AlreadyExists"}, {"a/b", "InvalidNameForFolderName"},
      {"100%", "MayCompatibilityProblem"}, {"Projekt\xc3\xa9", "WideChar"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    boost::json::object args{{"basePath", (dir_ / "projects").string()}, {"projectName", row.name}};
    EXPECT_EQ(ok("environment_check_project_name", boost::json::serialize(args)), boost::json::value(row.expected));
  }
}

TEST_F(ProjectCreationCommandsTest, InformationStoresTheListUnderANewVersionEachTime) {
  {
    // The inner scope ends the edit before the command reads the configuration.
    auto edit = config_->load_mut();
    edit->last_used_template = std::string(templates::kBlankId);
    ASSERT_TRUE(std::move(edit).save().has_value());
  }
  auto first = ok("environment_project_creation_information").as_object();
  EXPECT_EQ(first.at("templates_version"), 0);
  EXPECT_EQ(first.at("default_path"), boost::json::value((dir_ / "projects").string()));
  EXPECT_TRUE(first.at("recent_project_locations").as_array().empty());
  EXPECT_EQ(first.at("last_used_template"), boost::json::value(templates::kBlankId));
  const auto& listed = first.at("templates").as_array();
  // An empty list would let the loop below pass without comparing anything.
  ASSERT_FALSE(listed.empty());
  ASSERT_NE(templates_->get(), nullptr);
  ASSERT_EQ(listed.size(), templates_->get()->value.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    // The answer and the stored list must agree in order and ids, since a later creation names a
    // template by id and the list by version.
    EXPECT_EQ(listed[i].at("id"), boost::json::value(templates_->get()->value[i].id));
  }
  // Nothing changed in between, yet the version moves from 0 to 1: it counts the requests, not the
  // changes.
  EXPECT_EQ(information_version(), 1u);
  EXPECT_EQ(templates_->get()->version, 1u);
}

TEST_F(ProjectCreationCommandsTest, AStaleOrUnknownListVersionIsRefused) {
  // No list has been stored yet, so even 0, the version the first list will get, is refused.
  auto none = answer("environment_create_project", create_args("A", templates::kBlankId, 0));
  EXPECT_EQ(none.kind, Answer::Kind::Rejected);
  EXPECT_NE(none.json.find("Templates info version mismatch (bug)"), std::string::npos) << none.json;
  // The first request stores version 0 and the second replaces it with 1, so a creation that still
  // names 0 is refused and makes no folder.
  const auto stale = information_version();
  information_version();
  auto refused = answer("environment_create_project", create_args("A", templates::kBlankId, stale));
  EXPECT_EQ(refused.kind, Answer::Kind::Rejected);
  EXPECT_NE(refused.json.find("Templates info version mismatch (bug)"), std::string::npos) << refused.json;
  EXPECT_FALSE(fs::exists(dir_ / "projects/A"));
}

// The project is made, listed in the peer's database and in the settings,
// and the choice is remembered for the next dialog.
TEST_F(ProjectCreationCommandsTest, ABlankProjectIsCreatedAndRegistered) {
  const auto version = information_version();
  EXPECT_EQ(ok("environment_create_project", create_args("Fresh", templates::kBlankId, version)),
            boost::json::value("Successful"));
  const fs::path project = dir_ / "projects/Fresh";
  // Loading the project back checks the files Unity projects are recognised by, not just that the
  // folder exists.
  auto loaded = brumo_vpm::unity_project::UnityProject::load(project);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().describe();
  EXPECT_EQ(loaded->unity_version().to_string(), "2022.3.22f1");

  {
    // The scope closes this connection before the later commands run.
    auto connection = brumo_vpm::diz_db::DizDatabaseConnection::connect(*io_);
    ASSERT_TRUE(connection.has_value());
    auto records = brumo_vpm::diz_db::get_projects(*connection);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].path(), project.string());
  }
  const std::string settings = dir_.read("data/settings.json");
  // The path is searched for in its JSON form, quotes and escapes included, as it stands in the
  // settings file.
  EXPECT_NE(settings.find(boost::json::serialize(boost::json::value(project.string()))), std::string::npos) << settings;
  EXPECT_EQ(config_->get()->config.last_used_template, std::string(templates::kBlankId));
  // What is remembered is the folder the project was made in, not the project itself.
  EXPECT_EQ(config_->get()->config.recent_project_locations,
            std::vector<std::string>{(dir_ / "projects").string()});

  // The version is still good after a creation. A taken name and an unknown template are ordinary
  // answers of kind Ok with a telling value, unlike a wrong version, which is a rejection.
  EXPECT_EQ(ok("environment_create_project", create_args("Fresh", templates::kBlankId, version)),
            boost::json::value("AlreadyExists"));
  EXPECT_EQ(ok("environment_create_project", create_args("Other", "com.example.none", version)),
            boost::json::value("TemplateNotFound"));
  // The two attempts that created nothing must not have added a record either.
  EXPECT_EQ(brumo_vpm::diz_db::get_projects(*brumo_vpm::diz_db::DizDatabaseConnection::connect(*io_)).size(), 1u);
}

TEST_F(ProjectCreationCommandsTest, ANameOutsideTheBaseFolderIsRefused) {
  const auto version = information_version();
  // Joined to the base folder, the first name would land beside it, the second in a folder below
  // it, and "." would be the base folder itself.
  for (const char* name : {"../Outside", "a/b", "."}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(answer("environment_create_project", create_args(name, templates::kBlankId, version)).kind,
              Answer::Kind::Rejected);
  }
  EXPECT_FALSE(fs::exists(dir_ / "Outside"));
}

// A saved template shows in the next list, and its details are what was saved.
TEST_F(ProjectCreationCommandsTest, ASavedTemplateIsListedWithItsDetails) {
  const auto missing = answer("environment_get_quelb_template", R"({"id":"com.example.none"})");
  EXPECT_EQ(missing.kind, Answer::Kind::Rejected);
  EXPECT_NE(missing.json.find(templates::kTemplateNotFound), std::string::npos) << missing.json;

  EXPECT_TRUE(ok("environment_save_template",
                 R"({"id":null,"base":"com.kelvoran.brumo.ziruro.worlds","name":"My World","unityRange":">=2022",)"
                 R"("vpmPackages":[["com.example.tools","^1.2"]],"unityPackages":[]})")
                  .is_null());
  // Saving answers null, so the new template's id has to be found by its display name in a list
  // requested after the save.
  information_version();
  std::string id;
  for (const auto& entry : templates_->get()->value) {
    if (entry.display_name == "My World") id = entry.id;
  }
  ASSERT_FALSE(id.empty());
  auto details = ok("environment_get_quelb_template", boost::json::serialize(boost::json::object{{"id", id}}));
  EXPECT_EQ(details.at("display_name"), "My World");
  EXPECT_EQ(details.at("base"), "com.kelvoran.brumo.ziruro.worlds");
  EXPECT_EQ(details.at("vpm_dependencies").at("com.example.tools"), "^1.2");

  // A template that cannot be accepted must be rejected with a message that says so, not answered
  // with null like the save above.
  const auto invalid = answer("environment_save_template",
                              R"({"id":null,"base":"bad base!","name":"Broken","unityRange":"",)"
                              R"("vpmPackages":[],"unityPackages":[]})");
  EXPECT_EQ(invalid.kind, Answer::Kind::Rejected);
  EXPECT_NE(invalid.json.find("Invalid template"), std::string::npos) << invalid.json;
}

}  // namespace
}  // namespace quelb
