/*
 * Runs the template and project creation commands against a temporary folder, a local HTTP server
 * and scripted dialogs. The template list ties them together: asking for the creation information
 * stores a new list under a new version, and a creation must name the version stored last. Tests
 * therefore save their templates first, take the version after that, and find a template's id in
 * the stored list by its display name. Results are checked in the project folder, the project
 * database, the settings and the configuration as well as in the answer. Plain tests without the
 * fixture cover how errors and records are turned into JSON.
 */
#include "app/commands/environment_templates.hpp"

#include <filesystem>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/commands/tests/call_helper.hpp"
#include "app/commands/tests/event_log.hpp"
#include "app/platform/testing/scripted_dialogs.hpp"
#include "app/state/config.hpp"
#include "app/state/packages.hpp"
#include "app/state/settings.hpp"
#include "app/templates/template_file.hpp"
#include "app/templates/template_store.hpp"
#include "app/templates/templates_state.hpp"
#include "app/templates/testing/served_repository.hpp"
#include "base/base64.hpp"
#include "base/log.hpp"
#include "base/testing/http_server.hpp"
#include "base/testing/scoped_env.hpp"
#include "base/testing/temp_dir.hpp"
#include "base/testing/wait.hpp"
#include "core/diz_db/connection.hpp"
#include "core/diz_db/projects.hpp"
#include "core/environment/add_remote_repo.hpp"
#include "core/environment/settings.hpp"
#include "core/http/curl_http_client.hpp"
#include "core/io/environment_io.hpp"
#include "core/io/temporary_entry.hpp"
#include "core/unity_project/unity_project.hpp"

namespace quelb {
namespace {

namespace fs = std::filesystem;
using commands::Answer;
using commands::testing::call;

// The io works below data, while projects, dialogs and home lie beside it in the same temporary
// folder. A path the commands report as brumo/templates/X is therefore data/brumo/templates/X for
// a test.
class ProjectCreationCommandsTest : public ::testing::Test {
 protected:
  ProjectCreationCommandsTest() {
    // No repository but the ones a test adds: nothing is fetched from outside.
    dir_.write("data/brumo/settings.json", R"({"ignoreOfficialRepository":true,"ignoreCuratedRepository":true})");
    // The path is serialized as a JSON value so that it is quoted and escaped properly; the
    // doubled braces are fmt's way to write single ones.
    dir_.write("data/settings.json",
               fmt::format(R"({{"defaultProjectPath":{}}})",
                           boost::json::serialize(boost::json::value((dir_ / "projects").string()))));
    dispatcher_.states().manage<brumo_vpm::io::DefaultEnvironmentIo>(io_);
    dispatcher_.states().manage<brumo_vpm::http::HttpClient>(std::make_shared<brumo_vpm::http::CurlHttpClient>());
    dispatcher_.states().manage<state::SettingsState>(std::make_shared<state::SettingsState>());
    dispatcher_.states().manage<state::PackagesState>(std::make_shared<state::PackagesState>());
    dispatcher_.states().manage<state::GuiConfigState>(config_);
    dispatcher_.states().manage<templates::TemplatesState>(templates_);
    commands::register_environment_templates(dispatcher_);
  }

  // For any outcome, refusals included. If no answer comes the test is marked failed and a
  // rejection holding "null" is returned, which still parses as JSON, so callers need no check of
  // their own.
  Answer answer(std::string command, std::string args = "{}") {
    auto got = call(dispatcher_, command, std::move(args));
    EXPECT_TRUE(got);
    return got ? *got : Answer{Answer::Kind::Rejected, "null"};
  }
  // Parses the JSON even when the kind is wrong, so the caller's checks then run on the error
  // body. Text that is not JSON makes parse throw, which ends the test as a failure.
  boost::json::value ok(std::string command, std::string args = "{}") {
    auto got = answer(command, std::move(args));
    EXPECT_EQ(got.kind, Answer::Kind::Ok) << command << ": " << got.json;
    return boost::json::parse(got.json);
  }
  // More than a getter: each call stores a fresh template list in templates_ and raises the
  // version, so a version taken earlier is stale afterwards. Some callers want only the refresh
  // and drop the result.
  std::uint32_t information_version() {
    return static_cast<std::uint32_t>(
        ok("environment_project_creation_information").at("templates_version").to_number<std::uint64_t>());
  }
  // The version has to be the one from the latest information_version call, or the creation is
  // refused before anything is made.
  std::string create_args(std::string_view name, std::string_view template_id, std::uint32_t version,
                          std::string_view unity = "2022.3.22f1") {
    boost::json::object args{{"basePath", (dir_ / "projects").string()},
                             {"projectName", name},
                             {"templateId", template_id},
                             {"templateVersion", version},
                             {"unityVersion", unity}};
    return boost::json::serialize(args);
  }

  // Saves a new user template and stores the list that shows it; answers its id.
  std::string save_new_template(std::string_view name, boost::json::array vpm_packages = {}) {
    // A null id asks for a new template; the command answers null, not the id it gave.
    boost::json::object args{{"id", nullptr},
                             {"base", "com.kelvoran.brumo.ziruro.worlds"},
                             {"name", name},
                             {"unityRange", ">=2022"},
                             {"vpmPackages", std::move(vpm_packages)},
                             {"unityPackages", boost::json::array{}}};
    EXPECT_TRUE(ok("environment_save_template", boost::json::serialize(args)).is_null());
    // Saving does not hand over the new id, so the list is stored anew and searched by name.
    information_version();
    // The first entry with the name wins, so a test has to give its templates names that differ
    // from each other and from the listed ones.
    for (const auto& entry : templates_->get()->value) {
      if (entry.display_name == name) return entry.id;
    }
    // The empty id lets the test run on to its own checks, with the cause already reported here.
    ADD_FAILURE() << "no template named " << name;
    return {};
  }
  std::string id_args(std::string_view id) { return boost::json::serialize(boost::json::object{{"id", id}}); }

  // Serves `served` from `server` and adds it as the user's repository.
  void add_served_repository(base::testing::HttpServer& server,
                             std::span<const templates::testing::ServedPackage> served) {
    // Puts the packages and their index on the server and answers the index's address, which the
    // user's settings then take in as a repository.
    const std::string index = templates::testing::serve_repository(server, served);
    auto settings = brumo_vpm::environment::Settings::load(*io_);
    // The ASSERTs in this helper leave only the helper. The test that called it goes on and would
    // then fail for want of packages.
    ASSERT_TRUE(settings.has_value());
    auto added = brumo_vpm::environment::add_remote_repo(*settings, *brumo_vpm::url::Url::parse(index), std::nullopt,
                                                         {}, *io_, brumo_vpm::http::CurlHttpClient());
    ASSERT_TRUE(added.has_value());
    ASSERT_TRUE(settings->save(*io_).has_value());
    // Comes last on purpose: keep is reached only once the settings that name the repository are
    // saved.
    ASSERT_TRUE(added->keep());
  }
  // The paths of the peer's database's projects.
  std::vector<std::string> listed_projects() {
    auto connection = brumo_vpm::diz_db::DizDatabaseConnection::connect(*io_);
    EXPECT_TRUE(connection.has_value());
    std::vector<std::string> out;
    if (!connection) return out;
    for (const auto& record : brumo_vpm::diz_db::get_projects(*connection)) {
      // A record without a path is passed over, so the result can be shorter than the table.
      if (auto path = record.path()) out.emplace_back(*path);
    }
    return out;
  }

  // The order of the members matters: HOME and the dialog script point into dir_ and are set
  // before the io and the configuration are made. The home folder itself is not created here; a
  // test that needs it does that.
  base::testing::TempDir dir_;
  base::testing::ScopedEnv home_{"HOME", (dir_ / "home").string()};
  platform::testing::DialogScript dialogs_{dir_ / "dialogs"};
  std::shared_ptr<brumo_vpm::io::DefaultEnvironmentIo> io_ =
      std::make_shared<brumo_vpm::io::DefaultEnvironmentIo>(dir_ / "data");
  std::shared_ptr<state::GuiConfigState> config_ = state::GuiConfigState::load(io_);
  // Filled by the information command. Before the first such call there is no list, and a creation
  // is refused whatever version it names.
  std::shared_ptr<templates::TemplatesState> templates_ = std::make_shared<templates::TemplatesState>();
  commands::Dispatcher dispatcher_{commands::Dispatcher::Options{"1.0.0"}};
};

TEST_F(ProjectCreationCommandsTest, TheNameCheckAnswersItsResultByName) {
  // An existing folder for the second row to collide with. Its name is sent as "  Taken " and
  // still matches, so the check trims the blanks around a name.
  fs::create_directories(dir_ / "projects/Taken");
  struct Row {
    std::string name, expected;
  } rows[] = {
      {"New", "Ok"},
      {"  Taken ", "AlreadyExists"},
      {"a/b", "InvalidNameForFolderName"},
      {"100%", "MayCompatibilityProblem"},
      {"Projekt\xc3\xa9", "WideChar"},
  };
  // The command succeeds for bad names too: the verdict is a plain string in an Ok answer, not a
  // rejection. The last row's two bytes are one non-ASCII letter in UTF-8.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    boost::json::object args{{"basePath", (dir_ / "projects").string()}, {"projectName", row.name}};
    EXPECT_EQ(ok("environment_check_project_name", boost::json::serialize(args)), boost::json::value(row.expected));
  }
}

TEST_F(ProjectCreationCommandsTest, InformationStoresTheListUnderANewVersionEachTime) {
  {
    // Gives the answer a remembered template to report. Saving consumes the edit, hence the move,
    // and the block ends the edit before a command needs the configuration.
    auto edit = config_->load_mut();
    edit->last_used_template = std::string(templates::kBlankId);
    ASSERT_TRUE(std::move(edit).save().has_value());
  }
  auto first = ok("environment_project_creation_information").as_object();
  // Versions count from 0; the second call further down gets 1.
  EXPECT_EQ(first.at("templates_version"), 0);
  EXPECT_EQ(first.at("default_path"), boost::json::value((dir_ / "projects").string()));
  EXPECT_TRUE(first.at("recent_project_locations").as_array().empty());
  EXPECT_EQ(first.at("last_used_template"), boost::json::value(templates::kBlankId));
  const auto& listed = first.at("templates").as_array();
  ASSERT_FALSE(listed.empty());
  ASSERT_NE(templates_->get(), nullptr);
  ASSERT_EQ(listed.size(), templates_->get()->value.size());
  // Compared position by position, so the answer has to keep the order of the stored list.
  for (std::size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(listed[i].at("id"), boost::json::value(templates_->get()->value[i].id));
  }
  EXPECT_EQ(information_version(), 1u);
  EXPECT_EQ(templates_->get()->version, 1u);
}

TEST_F(ProjectCreationCommandsTest, AStaleOrUnknownListVersionIsRefused) {
  // Version 0 is what the first list will get, but none is stored yet, so the request is refused
  // all the same.
  auto none = answer("environment_create_project", create_args("A", templates::kBlankId, 0));
  EXPECT_EQ(none.kind, Answer::Kind::Rejected);
  EXPECT_NE(none.json.find("Templates info version mismatch (bug)"), std::string::npos) << none.json;
  const auto stale = information_version();
  // Called only to replace the list: stale is 0, the stored version becomes 1, and a request
  // naming 0 no longer fits.
  information_version();
  auto refused = answer("environment_create_project", create_args("A", templates::kBlankId, stale));
  EXPECT_EQ(refused.kind, Answer::Kind::Rejected);
  EXPECT_NE(refused.json.find("Templates info version mismatch (bug)"), std::string::npos) << refused.json;
  // The refusal comes before any folder is made.
  EXPECT_FALSE(fs::exists(dir_ / "projects/A"));
}

// The project is made, listed in the peer's database and in the settings,
// and the choice is remembered for the next dialog.
TEST_F(ProjectCreationCommandsTest, ABlankProjectIsCreatedAndRegistered) {
  // Taken once for the three creations below. Creating a project does not store a new list, so the
  // version stays good.
  const auto version = information_version();
  EXPECT_EQ(ok("environment_create_project", create_args("Fresh", templates::kBlankId, version)),
            boost::json::value("Successful"));
  const fs::path project = dir_ / "projects/Fresh";
  auto loaded = brumo_vpm::unity_project::UnityProject::load(project);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().describe();
  EXPECT_EQ(loaded->unity_version().to_string(), "2022.3.22f1");

  {
    // The block closes this connection before the next creation opens the database.
    auto connection = brumo_vpm::diz_db::DizDatabaseConnection::connect(*io_);
    ASSERT_TRUE(connection.has_value());
    auto records = brumo_vpm::diz_db::get_projects(*connection);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].path(), project.string());
  }
  const std::string settings = dir_.read("data/settings.json");
  // Searched as a quoted JSON string, so a longer path that merely begins with this one would not
  // match.
  EXPECT_NE(settings.find(boost::json::serialize(boost::json::value(project.string()))), std::string::npos) << settings;
  EXPECT_EQ(config_->get()->config.last_used_template, std::string(templates::kBlankId));
  // The base folder is remembered, not the project folder inside it.
  EXPECT_EQ(config_->get()->config.recent_project_locations, std::vector<std::string>{(dir_ / "projects").string()});

  // A taken name and an unknown template are ordinary results with kind Ok, unlike a stale version
  // or a name that is no plain folder name.
  EXPECT_EQ(ok("environment_create_project", create_args("Fresh", templates::kBlankId, version)),
            boost::json::value("AlreadyExists"));
  EXPECT_EQ(ok("environment_create_project", create_args("Other", "com.example.none", version)),
            boost::json::value("TemplateNotFound"));
  // Still the one record from the first creation: neither of the two later attempts added
  // anything.
  EXPECT_EQ(brumo_vpm::diz_db::get_projects(*brumo_vpm::diz_db::DizDatabaseConnection::connect(*io_)).size(), 1u);
}

TEST_F(ProjectCreationCommandsTest, ANameOutsideTheBaseFolderIsRefused) {
  const auto version = information_version();
  // The names would climb out of the base folder, go a level deeper, or mean the base folder
  // itself. A page may check names beforehand, but the creation has to refuse them on its own.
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
  // Only a list stored after the save contains the new template.
  information_version();
  std::string id;
  for (const auto& entry : templates_->get()->value) {
    if (entry.display_name == "My World") id = entry.id;
  }
  ASSERT_FALSE(id.empty());
  auto details = ok("environment_get_quelb_template", boost::json::serialize(boost::json::object{{"id", id}}));
  EXPECT_EQ(details.at("display_name"), "My World");
  EXPECT_EQ(details.at("base"), "com.kelvoran.brumo.ziruro.worlds");
  // Packages are sent as a list of pairs and come back as an object with the package names as
  // keys.
  EXPECT_EQ(details.at("vpm_dependencies").at("com.example.tools"), "^1.2");

  const auto invalid =
      answer("environment_save_template", R"({"id":null,"base":"bad base!","name":"Broken","unityRange":"",)"
                                          R"("vpmPackages":[],"unityPackages":[]})");
  EXPECT_EQ(invalid.kind, Answer::Kind::Rejected);
  EXPECT_NE(invalid.json.find("Invalid template"), std::string::npos) << invalid.json;
}

// A project made from a user template gets the template's packages, resolved
// against a repository the user added and downloaded from it; a package no
// repository has fails the creation with the missing dependency named.
TEST_F(ProjectCreationCommandsTest, APackagedTemplateInstallsItsPackagesFromTheRepository) {
  base::testing::HttpServer server;
  // Each package is served in a wanted version and a newer one. "3.7.0" must pick 3.7.0 although
  // 3.8.0 is there, and "^1.2" must pick 1.2.5 and not 2.0.0.
  const templates::testing::ServedPackage served[] = {{"com.ziruro.worlds", "3.7.0"},
                                                      {"com.ziruro.worlds", "3.8.0"},
                                                      {"com.example.tools", "1.2.5"},
                                                      {"com.example.tools", "2.0.0"}};
  add_served_repository(server, served);
  const std::string id =
      save_new_template("Served", boost::json::array{boost::json::array{"com.ziruro.worlds", "3.7.0"},
                                                     boost::json::array{"com.example.tools", "^1.2"}});
  const std::string lost =
      save_new_template("Lost", boost::json::array{boost::json::array{"com.example.none", "1.0.0"}});
  // Taken after both templates are saved, since each save_new_template stores a new list and makes
  // earlier versions stale.
  const auto version = information_version();

  EXPECT_EQ(ok("environment_create_project", create_args("Served", id, version)), boost::json::value("Successful"));
  auto loaded = brumo_vpm::unity_project::UnityProject::load(dir_ / "projects/Served");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().describe();
  for (const auto& [name, package_version] :
       {std::pair{"com.ziruro.worlds", "3.7.0"}, std::pair{"com.example.tools", "1.2.5"}}) {
    SCOPED_TRACE(name);
    const auto locked = loaded->get_locked(name);
    ASSERT_TRUE(locked.has_value());
    EXPECT_EQ(locked->version.to_string(), package_version);
    // The expected source depends on name and version, so this shows that the right archive was
    // unpacked, beyond what the lock entry claims.
    EXPECT_EQ(dir_.read(fmt::format("projects/Served/Packages/{}/Runtime/Code.cs", name)),
              templates::testing::served_source(name, package_version));
  }
  // Nothing is left to resolve: what the manifest asks for is locked and in place.
  EXPECT_FALSE(loaded->should_resolve());

  const auto missing = answer("environment_create_project", create_args("Lost", lost, version));
  EXPECT_EQ(missing.kind, Answer::Kind::Rejected);
  // The plain version "1.0.0" is reported as the exact range "=1.0.0". The reasons run alongside
  // the dependencies, here one for one.
  EXPECT_EQ(missing.json,
            R"({"type":"Handleable","message":"Following dependencies are not found: com.example.none@=1.0.0",)"
            R"("body":{"type":"MissingDependencies","dependencies":[["com.example.none","=1.0.0"]],)"
            R"("reasons":[{"id":"projects:manage:dialog:missing reason:not offered","args":{}}]}})");
  // Made and listed all the same, under its name and without the package, for
  // its page to resolve once a repository offers it.
  EXPECT_EQ(listed_projects(),
            (std::vector<std::string>{(dir_ / "projects/Served").string(), (dir_ / "projects/Lost").string()}));
  auto lost_project = brumo_vpm::unity_project::UnityProject::load(dir_ / "projects/Lost");
  ASSERT_TRUE(lost_project.has_value()) << lost_project.error().describe();
  EXPECT_TRUE(lost_project->vpm_manifest().all_locked().empty());
  // The manifest still asks for the package though nothing is locked, which is what makes a later
  // resolve possible.
  EXPECT_TRUE(lost_project->should_resolve());
}

// Up to the answer a new project's packages go in under a temporary name: a
// cancel while they download and a download that fails leave no project,
// neither listed nor under its name nor beside it, and the name is free for
// the next try. The pages hear the progress under the project's own name.
TEST_F(ProjectCreationCommandsTest, ACreationWhosePackagesDoNotGoInLeavesNoProject) {
  base::testing::HttpServer server;
  const templates::testing::ServedPackage served[] = {{"com.ziruro.worlds", "3.7.0"}, {"com.example.tools", "1.2.5"}};
  add_served_repository(server, served);
  const std::string id =
      save_new_template("Served", boost::json::array{boost::json::array{"com.ziruro.worlds", "3.7.0"},
                                                     boost::json::array{"com.example.tools", "^1.2"}});
  const auto version = information_version();
  // The final path. It must not exist while packages download, yet the progress and cancel events
  // are keyed by it.
  const fs::path project = dir_ / "projects/Unfinished";

  struct Row {
    const char* what;
    bool cancel;
    int status;
  };
  for (const Row row :
       {Row{"a cancel while a package downloads", true, 200}, Row{"a download that fails", false, 404}}) {
    SCOPED_TRACE(row.what);
    // A new promise for each row, because a promise can be fulfilled only once.
    std::promise<void> release;
    base::testing::HttpResponse response = base::testing::HttpResponse::status_only(row.status);
    if (row.cancel) {
      // The body is not a real archive, and need not be: it is held back until the promise is
      // fulfilled, so the download stays in progress for as long as the test needs.
      response = base::testing::HttpResponse::ok(std::string(4096, 'z'));
      response.hold_body = release.get_future().share();
    }
    // Replaces the archive that add_served_repository put there. The other package stays
    // downloadable, so the creation fails partway and not at its start.
    server.on("/com.example.tools-1.2.5.zip", response);
    // One log per row, so the reports below belong to this creation alone.
    commands::testing::EventLog events(dispatcher_.events());
    // Runs on its own thread because the call returns only when the creation is over, while this
    // thread has to watch the progress and send the cancel.
    auto creating = std::async(std::launch::async, [&] {
      return answer("environment_create_project", create_args("Unfinished", id, version));
    });
    const auto reports = [&] {
      std::vector<boost::json::object> out;
      for (const auto& event : events.all()) {
        if (event.starts_with("package-install-progress ")) {
          // An event is its name, a blank and a JSON body. The name has 24 characters, so the
          // blank is at 24 and the body starts at 25.
          out.push_back(boost::json::parse(event.substr(event.find(' ') + 1)).as_object());
        }
      }
      return out;
    };
    if (row.cancel) {
      // Waits until the latest report shows the held package downloading, so the cancel lands in
      // the middle of a download and not before it. The check for an empty list comes first
      // because back() needs an element.
      ASSERT_TRUE(base::testing::eventually([&] {
        auto all = reports();
        if (all.empty()) return false;
        for (const auto& package : all.back().at("packages").as_array()) {
          if (package.at("name") == "com.example.tools" && package.at("step") == "Downloading") return true;
        }
        return false;
      }));
      EXPECT_FALSE(fs::exists(project)) << "the project took its name before it was whole";
      ASSERT_TRUE(dispatcher_.events().emit(
          "package-install-cancel", boost::json::serialize(boost::json::object{{"project_path", project.string()}})));
    }
    // Waits for the creation to end while the body is still held: the cancel has to break off the
    // download without the server's help.
    const Answer answered = creating.get();
    // Lets go of the held response only now. In the 404 row nothing waits for it.
    release.set_value();

    EXPECT_EQ(answered.kind, Answer::Kind::Rejected);
    // The exact error is fixed for the cancel alone. Both sides are parsed, so the order of the
    // keys does not matter.
    if (row.cancel) {
      EXPECT_EQ(boost::json::parse(answered.json),
                boost::json::parse(R"({"type":"Unrecoverable","message":"operation cancelled"})"));
    }
    // The packages went in under a temporary folder name with this prefix, which would mean
    // nothing to the user.
    EXPECT_EQ(answered.json.find(".quelb-"), std::string::npos)
        << "the error names the temporary folder: " << answered.json;
    for (const auto& report : reports()) EXPECT_EQ(report.at("project_path").as_string(), project.string());
    ASSERT_FALSE(reports().empty());
    // The last report has to say the run is over after a failure too, or a page would go on
    // showing it as running.
    EXPECT_EQ(reports().back().at("running"), false);
    std::vector<std::string> left;
    // Lists the whole folder instead of testing for one name, so a leftover temporary folder is
    // caught as well.
    for (const auto& entry : fs::directory_iterator(dir_ / "projects")) {
      left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{});
    EXPECT_EQ(listed_projects(), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_empty(dir_ / "data" / brumo_vpm::io::kUnfinishedFolder));
  }

  // The name is free again, and the project whole once its packages are.
  templates::testing::serve_repository(server, served);
  // The failed row left a 404 at the package's address, so the repository is served again first.
  // The version from before the loop still holds, as failed creations store no new list.
  EXPECT_EQ(ok("environment_create_project", create_args("Unfinished", id, version)), boost::json::value("Successful"));
  EXPECT_EQ(dir_.read("projects/Unfinished/Packages/com.example.tools/Runtime/Code.cs"),
            templates::testing::served_source("com.example.tools", "1.2.5"));
  EXPECT_EQ(listed_projects(), std::vector<std::string>{project.string()});
}

// The export copies the template's own file wherever the user chose, under
// the display name as it is; a template without a file of its own is not found.
TEST_F(ProjectCreationCommandsTest, AnExportCopiesTheTemplateFileWhereTheUserChose) {
  // Asked before any list has been stored; the answer is the same as for an unknown id.
  const auto before = answer("environment_export_template", id_args("com.example.none"));
  EXPECT_EQ(before.kind, Answer::Kind::Rejected);
  EXPECT_NE(before.json.find(templates::kTemplateNotFound), std::string::npos) << before.json;

  // The colon and the question mark are dropped from the file name, which becomes "Odd
  // name.quelbtemplate", but the dialog still suggests the display name unchanged.
  const std::string id = save_new_template("Odd: name?");
  const fs::path destination = dir_ / "out/shared.quelbtemplate";
  fs::create_directories(destination.parent_path());
  // Answers two dialogs in turn: the first export is cancelled, the second gets a destination.
  // Both answer null, so only the file tells them apart.
  dialogs_.answer("cancel\n" + destination.string() + "\n");
  EXPECT_TRUE(ok("environment_export_template", id_args(id)).is_null());
  EXPECT_FALSE(fs::exists(destination));
  EXPECT_TRUE(ok("environment_export_template", id_args(id)).is_null());
  EXPECT_EQ(dir_.read("out/shared.quelbtemplate"), dir_.read("data/brumo/templates/Odd name.quelbtemplate"));
  const std::string question = "save_file\t\t\tOdd: name?.quelbtemplate\tQUELB Project Template:*.quelbtemplate";
  EXPECT_EQ(dialogs_.questions(), (std::vector<std::string>{question, question}));

  // A built-in template is listed but has no file to copy, so it is refused like an unknown one.
  const auto built_in = answer("environment_export_template", id_args(templates::kBlankId));
  EXPECT_EQ(built_in.kind, Answer::Kind::Rejected);
  EXPECT_NE(built_in.json.find(templates::kTemplateNotFound), std::string::npos) << built_in.json;
}

// The template's file goes to the user's Trash; a file already gone is only
// logged, and a template without a file of its own is not found.
TEST_F(ProjectCreationCommandsTest, ARemovedTemplateGoesToTheTrash) {
  // The Trash is found below this folder, as Trash/files, so the removal stays within the
  // temporary folder.
  base::testing::ScopedEnv data_home("XDG_DATA_HOME", (dir_ / "xdg").string());
  const std::string id = save_new_template("Old");
  // Read before the removal, to show that the file is moved whole and not just deleted.
  const std::string bytes = dir_.read("data/brumo/templates/Old.quelbtemplate");
  // Captures both removals. The single error expected below must come from the second, so a
  // successful removal logs none.
  base::ScopedLogCapture log;
  EXPECT_TRUE(ok("environment_remove_template", id_args(id)).is_null());
  EXPECT_FALSE(fs::exists(dir_ / "data/brumo/templates/Old.quelbtemplate"));
  EXPECT_EQ(dir_.read("xdg/Trash/files/Old.quelbtemplate"), bytes);

  // The stored list still names it.
  EXPECT_TRUE(ok("environment_remove_template", id_args(id)).is_null());
  const auto errors = log.sink().messages(base::LogLevel::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("failed to remove template: ")) << errors[0];

  // The first id is listed without a file, the second is not listed at all; both get the same
  // refusal.
  for (const std::string_view missing : {templates::kBlankId, std::string_view("com.example.none")}) {
    SCOPED_TRACE(missing);
    const auto refused = answer("environment_remove_template", id_args(missing));
    EXPECT_EQ(refused.kind, Answer::Kind::Rejected);
    EXPECT_NE(refused.json.find(templates::kTemplateNotFound), std::string::npos) << refused.json;
  }
}

// Files picked for import are saved as new templates unless their id is
// installed; those come back as duplicates, and the override writes the
// chosen ones over the installed files.
TEST_F(ProjectCreationCommandsTest, ImportedTemplatesAreSavedOrOfferedForOverride) {
  // A cancelled dialog is a normal import of nothing, not an error.
  dialogs_.answer("cancel\n");
  EXPECT_EQ(ok("environment_import_template"), boost::json::parse(R"({"imported":0,"duplicates":[]})"));
  EXPECT_EQ(dialogs_.questions(), std::vector<std::string>{"pick_files\t\t\t\tQUELB Project Template:*.quelbtemplate"});

  const std::string id = save_new_template("Shared");
  const fs::path installed = dir_ / "data/brumo/templates/Shared.quelbtemplate";
  const std::string original = base::testing::TempDir::read_file(installed);
  std::string changed = original;  // the same name under another id
  const std::string other_id = "com.example.other";
  // Only the id is exchanged. The import tells duplicates by id, so this copy counts as new
  // although its name is taken.
  changed.replace(changed.find(id), id.size(), other_id);
  const fs::path same = dir_.write("incoming/same.quelbtemplate", original);
  const fs::path other = dir_.write("incoming/other.quelbtemplate", changed);
  const fs::path broken = dir_.write("incoming/broken.quelbtemplate", "{not a template");
  // One dialog answer with three paths separated by tabs. The first is a duplicate, the broken one
  // is skipped without failing the rest, and the third is saved, which makes one import and one
  // duplicate.
  dialogs_.answer(same.string() + "\t" + broken.string() + "\t" + other.string() + "\n");

  const auto result = ok("environment_import_template");
  EXPECT_EQ(result.at("imported"), 1);
  const auto& duplicates = result.at("duplicates").as_array();
  ASSERT_EQ(duplicates.size(), 1u);
  EXPECT_EQ(duplicates[0].at("id"), boost::json::value(id));
  // Relative to the folder the io works in; the override below takes the path in this form.
  EXPECT_EQ(duplicates[0].at("existing_path"), "brumo/templates/Shared.quelbtemplate");
  // The installed template already has the file name Shared.quelbtemplate, so the new one gets a
  // number and nothing is overwritten.
  EXPECT_EQ(base::testing::TempDir::read_file(dir_ / "data/brumo/templates/Shared_1.quelbtemplate"), changed);

  // The duplicate as the front end sends it back, with other bytes to write.
  boost::json::object record = duplicates[0].as_object();
  std::string renamed = original;
  renamed.replace(renamed.find("Shared"), 6, "Renamed");
  // File contents travel as base64, so the bytes to write are replaced in that form.
  record["data"] = base::base64_encode(std::string_view(renamed));
  boost::json::object outside = record;
  // An absolute path to a file that exists but is no installed template. The command must leave it
  // out, so the count below is 1 although two records are sent.
  outside["existing_path"] = (dir_ / "incoming/same.quelbtemplate").string();
  const std::string args =
      boost::json::serialize(boost::json::object{{"importOverride", boost::json::array{record, outside}}});
  EXPECT_EQ(ok("environment_import_template_override", args), 1);
  EXPECT_EQ(base::testing::TempDir::read_file(installed), renamed);
  EXPECT_EQ(dir_.read("incoming/same.quelbtemplate"), original) << "only installed templates are written over";
  EXPECT_EQ(ok("environment_import_template_override", R"({"importOverride":[]})"), 0);
}

// Each failure of the template component is answered as its kind is, and
// logged once.
TEST(TemplateErrors, AreAnsweredByKindAndLoggedOnce) {
  base::testing::TempDir dir;
  dir.write("file", "");
  std::error_code not_a_folder;
  // A folder cannot be made below a regular file, so this leaves a real system error to build a
  // row from.
  fs::create_directories(dir / "file/projects", not_a_folder);
  ASSERT_TRUE(not_a_folder);
  brumo_vpm::unity_project::ResolvePackageError unresolved{brumo_vpm::unity_project::DependenciesNotFound{
      {{"com.example.none", brumo_vpm::version::VersionRange::parse("=1.0.0").value()}}}};
  base::IoError io(base::IoErrorKind::Other, "disk full");
  io.set_inner(base::IoError(base::IoErrorKind::Other, "no space left"));
  // The wording of a system error differs between platforms, so the expected text is made from the
  // same error code and not written out.
  const std::string folder_text = base::IoError::from_errno(not_a_folder.value(), "").message();
  // What the user is told and what is logged can differ. For the folder error the path appears
  // only in the log, while the answer carries a message id and the system's text for the page to
  // translate.
  struct Row {
    templates::TemplateError error;
    std::string answer;
    std::vector<std::string> logged;
  } rows[] = {
      {templates::TemplateError::refused("Bad Version Range (nope): invalid version or version range"),
       R"({"type":"Unrecoverable","message":"Bad Version Range (nope): invalid version or version range"})",
       {"Bad Version Range (nope): invalid version or version range"}},
      {{io}, R"({"type":"Unrecoverable","message":"disk full: no space left"})", {"disk full: no space left"}},
      {{templates::TemplateError::FolderNotCreated{dir / "file/projects", not_a_folder}},
       R"({"type":"Localizable","id":"general:error:failed to create dir","args":{"err":")" + folder_text + R"("}})",
       {"failed to create dir: " + folder_text + " (creating " + (dir / "file/projects").string() + ")"}},
      {{unresolved},
       R"({"type":"Handleable","message":"Following dependencies are not found: com.example.none@=1.0.0",)"
       R"("body":{"type":"MissingDependencies","dependencies":[["com.example.none","=1.0.0"]],"reasons":[null]}})",
       {"Following dependencies are not found: com.example.none@=1.0.0"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.answer);
    // Captured anew for each row, so a message logged twice, or left from the row before, would
    // show.
    base::ScopedLogCapture log;
    // The conversion does the logging itself, so a caller that logged the error as well would
    // report it twice.
    EXPECT_EQ(commands::from_template_error(row.error).to_json(), row.answer);
    EXPECT_EQ(log.sink().messages(base::LogLevel::Error), row.logged);
  }
}

TEST(TemplateRecords, TheEditorSeesTheContentAsText) {
  templates::QuelbTemplateContent content;
  content.display_name = "Name";
  content.base = std::string(templates::kWorldsId);
  content.unity_version = brumo_vpm::version::VersionRange::parse(">=2022").value();
  // Put in with z before a: the expected text keeps that order, so the dependencies are written as
  // they were added and not sorted.
  content.vpm_dependencies.insert_or_assign("z.pkg", brumo_vpm::version::VersionRange::parse("1.0.0").value());
  content.vpm_dependencies.insert_or_assign("a.pkg", brumo_vpm::version::VersionRange::parse("^2.1").value());
  // The second path holds a byte that is not UTF-8. It is written as the replacement character,
  // the bytes EF BF BD, which need an ordinary string literal because a raw one does not read
  // escapes.
  content.unity_packages = {"/p/A.unitypackage", fs::path("bad\xff")};
  auto written = [](const templates::QuelbTemplateContent& content) {
    commands::Writer w(brumo_vpm::json::Layout::Compact);
    commands::template_details(content).write(w);
    return w.take();
  };
  EXPECT_EQ(written(content),
            R"({"display_name":"Name","base":"com.kelvoran.brumo.ziruro.worlds","unity_version":">=2022",)"
            R"("vpm_dependencies":{"z.pkg":"1.0.0","a.pkg":"^2.1"},"unity_packages":["/p/A.unitypackage","bad)"
            "\xEF\xBF\xBD"
            R"("]})");
  // Without a version the key stays and its value is null, so the editor always finds the field.
  content.unity_version.reset();
  EXPECT_NE(written(content).find(R"("unity_version":null,)"), std::string::npos);
}

TEST(TemplateRecords, AnImportResultKeepsEveryFieldOfItsDuplicates) {
  const std::string bytes = "{\"id\":\"com.example.a\"}";
  templates::ImportResult result{
      .imported = 3,
      .duplicates = {{.id = "com.example.a",
                      .existing_path = "brumo/templates/installed.quelbtemplate",
                      .existing_name = "Installed",
                      .existing_update_date = std::nullopt,
                      .importing_name = "Incoming",
                      .importing_update_date = base::parse_rfc3339("2024-05-01T12:00:00Z").value(),
                      .data = std::vector<std::uint8_t>(bytes.begin(), bytes.end())}}};
  const auto json = commands::ui_template_import_result(std::move(result)).to_json();
  // The conversion can fail, so the result is checked before it is read.
  ASSERT_TRUE(json) << json.error().describe();
  EXPECT_EQ(
      *json,
      R"({"imported":3,"duplicates":[{"id":"com.example.a","existing_path":"brumo/templates/installed.quelbtemplate",)"
      R"("existing_name":"Installed","existing_update_date":null,"importing_name":"Incoming",)"
      R"("importing_update_date":"2024-05-01T12:00:00Z","data":")" +
          base::base64_encode(bytes) + R"("}]})");
}

TEST_F(ProjectCreationCommandsTest, TheUnityPackagePickersAnswerThePathsChosen) {
  // The picker falls back to HOME when no current path is given, and a dialog starts only in a
  // folder that exists.
  fs::create_directories(dir_ / "home");
  const fs::path package = dir_.write("packages/tools.unitypackage", "x");
  // Files that exist: the program takes no file that is not there.
  const std::string not_text = dir_.write("packages/bad\xff.unitypackage", "x").string();
  const std::string one = dir_.write("a/one.unitypackage", "x").string();
  const std::string two = dir_.write("b/two.unitypackage", "x").string();
  // The start folder follows from the current path. A file that exists gives its own folder;
  // gone/deeper/x.unitypackage has no existing parent until the temporary folder itself; an empty
  // path gives home.
  struct Row {
    std::string current, dialog_answer, expected;
    fs::path start;
  } rows[] = {
      {package.string(), "cancel", R"({"type":"NoFolderSelected"})", dir_ / "packages"},
      {(dir_ / "gone/deeper/x.unitypackage").string(), not_text, R"({"type":"InvalidSelection"})", dir_.path()},
      {"", package.string(), R"({"type":"Successful","new_path":")" + package.string() + "\"}", dir_ / "home"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.current);
    dialogs_.answer(row.dialog_answer + "\n");
    const auto got =
        answer("environment_pick_unity_package", boost::json::serialize(boost::json::object{{"current", row.current}}));
    EXPECT_EQ(got.json, row.expected);
    // Just one question is expected for each row, so the record does not carry over from the row
    // before.
    EXPECT_EQ(dialogs_.questions(),
              std::vector<std::string>{"pick_file\t\t" + row.start.string() + "\t\tUnity Package:*.unitypackage"});
  }
  // "No current file" has to be sent as an empty string; null is refused as an argument.
  EXPECT_EQ(answer("environment_pick_unity_package", R"({"current":null})").kind, Answer::Kind::Rejected);

  // The first call is cancelled, the second gets four paths, one of them twice.
  dialogs_.answer("cancel\n" + two + "\t" + not_text + "\t" + one + "\t" + two + "\n");
  EXPECT_EQ(ok("environment_pick_unity_packages"), boost::json::array{});
  const auto several = ok("environment_pick_unity_packages");
  const std::string lossy = (dir_ / "packages/bad\xEF\xBF\xBD.unitypackage").string();
  // The order and the repeated path are kept as chosen. Unlike the single picker, which refuses a
  // path that is not text, this one answers it with the bad byte replaced.
  EXPECT_EQ(several, (boost::json::array{boost::json::value(two), boost::json::value(lossy), boost::json::value(one),
                                         boost::json::value(two)}));
  EXPECT_EQ(dialogs_.questions()[0], "pick_files\t\t\t\tUnity Package:*.unitypackage");
}

}  // namespace
}  // namespace quelb
