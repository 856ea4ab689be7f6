/*
 * Runs the package commands of a project from request to result against a repository on a loopback
 * server. A request such as install, remove, resolve or reinstall works out a set of changes,
 * stores it and answers its changes_version; project_apply_pending_changes then takes that set by
 * project and version and carries it out. The fixture builds the repository, the projects and the
 * project database as real files, and shares its state objects with the dispatcher. The checks
 * read the project and the database again from disk after each step.
 */
#include "app/commands/project_packages.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/commands/tests/call_helper.hpp"
#include "app/commands/tests/event_log.hpp"
#include "app/state/changes.hpp"
#include "app/state/packages.hpp"
#include "app/state/settings.hpp"
#include "base/testing/folder_tree.hpp"
#include "base/testing/http_server.hpp"
#include "base/testing/temp_dir.hpp"
#include "core/diz_db/connection.hpp"
#include "core/diz_db/projects.hpp"
#include "core/environment/add_remote_repo.hpp"
#include "core/environment/settings.hpp"
#include "core/http/curl_http_client.hpp"
#include "core/io/environment_io.hpp"
#include "core/io/testing/hostile_project.hpp"
#include "core/unity_project/unity_project.hpp"
#include "core/url/url.hpp"
#include "core/zip/testing/zip_builder.hpp"
#include "core/zip/zip_reader.hpp"
#include "litedb/bson/date_time.hpp"

namespace quelb {
namespace {

namespace fs = std::filesystem;
using commands::Answer;
using commands::testing::call;

// 2001-01-01, long before any test runs.
constexpr std::int64_t kOldTicks = 631'139'040'000'000'000;

// One package version as the tests describe it. The text in dependencies and legacy is pasted into
// the JSON as it stands, so it must already be valid members with their quotes, such as
// "com.example.b":"1.0.0".
struct Served {
  std::string name, version;
  std::string dependencies = "";  // the members of vpmDependencies
  std::string legacy = "";        // the members of legacyPackages
  std::string unity = "";         // the editor it asks for, if any
};

// Builds a package.json. The "unity" member brings its own leading comma and is left out when the
// field is empty. The result ends with the closing brace of the object, which serve() relies on.
std::string manifest_json(const Served& p) {
  return fmt::format(R"({{"name":"{}","version":"{}","vpmDependencies":{{{}}},"legacyPackages":[{}]{}}})", p.name,
                     p.version, p.dependencies, p.legacy,
                     p.unity.empty() ? std::string() : fmt::format(R"(,"unity":"{}")", p.unity));
}

// An archive with the manifest and one source file. The source names the package and its version,
// so a test can tell from an installed project which archive was unpacked. Method 8 is deflate in
// the ZIP format.
std::string package_zip(const Served& p) {
  return brumo_vpm::zip::testing::build_zip({
      {.name = "package.json", .data = manifest_json(p), .method = 8},
      {.name = "Runtime/Code.cs", .data = fmt::format("// {} {}\n", p.name, p.version), .method = 8},
  });
}

// Lets a held response body go when the test ends, however it ends.
struct Release {
  std::promise<void> promise;
  // get_future works once for a promise, and share() gives a future that can be copied into a
  // response. The promise has to be declared above it, as members are initialized in that order.
  std::shared_future<void> future = promise.get_future().share();
  bool released = false;
  void release() {
    // Setting a promise twice throws. The flag turns a second call into nothing, such as the
    // destructor's after the test has already released the body.
    if (!std::exchange(released, true)) promise.set_value();
  }
  ~Release() { release(); }
};

// Packages served by a repository on the loopback server, added to the
// settings as a user would add it; projects live beside the data folder.
class ProjectPackagesTest : public ::testing::Test {
 protected:
  ProjectPackagesTest() {
    // Turns off the built-in repositories, so the packages come from serve() alone and the tests
    // need no network beyond the loopback.
    dir_.write("data/brumo/settings.json", R"({"ignoreOfficialRepository":true,"ignoreCuratedRepository":true})");
    dispatcher_.states().manage<brumo_vpm::io::DefaultEnvironmentIo>(io_);
    dispatcher_.states().manage<brumo_vpm::http::HttpClient>(http_);
    dispatcher_.states().manage<state::SettingsState>(settings_);
    dispatcher_.states().manage<state::PackagesState>(packages_);
    dispatcher_.states().manage<state::ChangesState>(changes_);
    commands::register_project_packages(dispatcher_);
  }

  // Publishes an archive for each package and an index that lists them, then adds the index to the
  // settings. The index has to be on the server before add_remote_repo, which downloads it.
  // Versions with the same name are collected in the map first, because the index holds one object
  // for each name with the versions inside.
  void serve(const std::vector<Served>& packages) {
    std::map<std::string, std::string> versions;
    for (const auto& p : packages) {
      const std::string path = fmt::format("/{}-{}.zip", p.name, p.version);
      server_.on(path, base::testing::HttpResponse::ok(package_zip(p)));
      auto& list = versions[p.name];
      std::string manifest = manifest_json(p);
      // Puts the download address in front of the closing brace: {"name":...,"legacyPackages":[]}
      // becomes {"name":...,"legacyPackages":[],"url":"..."}. It is added here and not in
      // manifest_json, so the package.json inside the archive does not have it.
      manifest.insert(manifest.size() - 1, fmt::format(R"(,"url":"{}")", server_.url(path)));
      list += fmt::format(R"({}"{}":{})", list.empty() ? "" : ",", p.version, manifest);
    }
    std::string body;
    for (const auto& [name, list] : versions) {
      body += fmt::format(R"({}"{}":{{"versions":{{{}}}}})", body.empty() ? "" : ",", name, list);
    }
    server_.on("/index.json", base::testing::HttpResponse::ok(
                                  fmt::format(R"({{"name":"Test","id":"com.example.repo","packages":{{{}}}}})", body)));
    auto settings = brumo_vpm::environment::Settings::load(*io_);
    ASSERT_TRUE(settings.has_value());
    auto added = brumo_vpm::environment::add_remote_repo(
        *settings, *brumo_vpm::url::Url::parse(server_.url("/index.json")), std::nullopt, {}, *io_, *http_);
    ASSERT_TRUE(added.has_value());
    ASSERT_TRUE(settings->save(*io_).has_value());
    ASSERT_TRUE(added->keep());
  }
  // What the package page loads before the user picks versions.
  void load_packages() {
    // project_install_packages looks its packages up in this loaded list and refuses to work
    // before it exists. Remove, resolve and reinstall are called without it in the tests below.
    auto settings = settings_->load(*io_);
    ASSERT_TRUE(settings.has_value());
    ASSERT_TRUE(packages_->load_with_update((*settings)->settings, io_, http_).has_value());
  }

  // A project with `locked` (name, version) entries, each installed as a
  // package folder, plus `dependencies` of the VPM manifest.
  fs::path project(std::string_view name, const std::vector<Served>& locked, std::string_view dependencies = "",
                   bool with_revision = true) {
    // Writing the same name again puts the manifests and the locked packages' package.json files
    // back, which one test uses to reset a project between rows. Other files already in the folder
    // stay.
    const std::string root = fmt::format("projects/{}/", name);
    dir_.write(root + "ProjectSettings/ProjectVersion.txt",
               with_revision ? "m_EditorVersion: 2022.3.22f1\nm_EditorVersionWithRevision: 2022.3.22f1 (887be4894c44)\n"
                             : "m_EditorVersion: 2022.3.22f1\n");
    dir_.write(root + "Packages/manifest.json", R"({"dependencies":{}})");
    std::string entries;
    for (const auto& p : locked) {
      entries += fmt::format(R"({}"{}":{{"version":"{}","dependencies":{{{}}}}})", entries.empty() ? "" : ",", p.name,
                             p.version, p.dependencies);
      // An installed package is just its package.json here. Runtime/Code.cs appears only when an
      // archive from the server is unpacked, so its presence shows a real install.
      dir_.write(root + "Packages/" + p.name + "/package.json", manifest_json(p));
    }
    dir_.write(root + "Packages/vpm-manifest.json",
               fmt::format(R"({{"dependencies":{{{}}},"locked":{{{}}}}})", dependencies, entries));
    // root ends in a slash, so the path does too. Its parent_path() is therefore the project
    // folder without the slash, not the "projects" folder.
    return dir_ / root;
  }

  // Runs a command and gives its answer. No answer at all fails the test and becomes a rejection,
  // so the helpers below can go on.
  Answer answer(std::string command, const boost::json::object& args = {}) {
    auto got = call(dispatcher_, command, boost::json::serialize(args));
    EXPECT_TRUE(got) << command;
    return got ? *got : Answer{Answer::Kind::Rejected, "null"};
  }
  // Expects success and gives the parsed result. After a failure it returns JSON null, so the
  // error text is in the report before the caller looks for members that are not there.
  boost::json::value ok(std::string command, const boost::json::object& args = {}) {
    auto got = answer(command, args);
    EXPECT_EQ(got.kind, Answer::Kind::Ok) << command << ": " << got.json;
    return got.kind == Answer::Kind::Ok ? boost::json::parse(got.json) : boost::json::value();
  }
  // The message (or the whole answer) of a refusal.
  std::string refused(std::string command, const boost::json::object& args = {}) {
    auto got = answer(command, args);
    EXPECT_EQ(got.kind, Answer::Kind::Rejected) << command << ": " << got.json;
    return got.json;
  }
  std::uint32_t version_of(const boost::json::value& changes) {
    // The JSON number is read as 64 bits and narrowed. Versions fit into 32 bits, as the commands
    // refuse a changesVersion of 4294967296.
    return static_cast<std::uint32_t>(changes.at("changes_version").to_number<std::uint64_t>());
  }
  // Adds the project's path to the other arguments. The object is taken by value, so a caller's
  // own object, used for several projects, is not changed.
  static boost::json::object at(const fs::path& project, boost::json::object more = {}) {
    more["projectPath"] = project.string();
    return more;
  }
  static boost::json::object apply_args(const fs::path& project, std::uint32_t version) {
    return at(project, {{"changesVersion", version}});
  }
  // Loads the project from disk again, so it shows what an apply has written. The texts in
  // parentheses cannot be mistaken for a version and make a failed comparison easy to read.
  static std::string locked_version(const fs::path& project, std::string_view name) {
    auto loaded = brumo_vpm::unity_project::UnityProject::load(project);
    if (!loaded) return "(not a project)";
    auto entry = loaded->get_locked(name);
    return entry ? entry->version.to_string() : "(not locked)";
  }
  // The project's record in the peer's database, listed now; its LastModified.
  std::optional<std::int64_t> last_modified(const fs::path& project) {
    // A new connection for each look, so the answer comes from the stored database and not from
    // objects an earlier step still holds.
    auto connection = brumo_vpm::diz_db::DizDatabaseConnection::connect(*io_);
    EXPECT_TRUE(connection);
    auto record = brumo_vpm::diz_db::get_project(*connection, project.string());
    EXPECT_TRUE(record && *record);
    // The outer test is whether the query worked, the inner one whether it found a record. Both
    // cases have already failed the test above; the return avoids dereferencing nothing.
    if (!record || !*record) return std::nullopt;
    auto time = (*record)->last_modified();
    return time ? std::optional<std::int64_t>(time->ticks()) : std::nullopt;
  }
  // The project's type as its record in the peer's database holds it.
  std::optional<brumo_vpm::unity_project::ProjectType> type_listed(const fs::path& project) {
    auto connection = brumo_vpm::diz_db::DizDatabaseConnection::connect(*io_);
    EXPECT_TRUE(connection);
    auto record = brumo_vpm::diz_db::get_project(*connection, project.string());
    EXPECT_TRUE(record && *record);
    if (!record || !*record) return std::nullopt;
    return (*record)->project_type();
  }
  // Adds the project as it is on disk now, so files that decide its type have to be written before
  // this call. Tests that check LastModified or the type in the database need it first.
  void list_in_database(const fs::path& project) {
    auto loaded = brumo_vpm::unity_project::UnityProject::load(project);
    ASSERT_TRUE(loaded);
    auto connection = brumo_vpm::diz_db::DizDatabaseConnection::connect(*io_);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(brumo_vpm::diz_db::add_project(*connection, *loaded));
    auto record = brumo_vpm::diz_db::get_project(*connection, project.string());
    ASSERT_TRUE(record && *record);
    // Back-dated, so a touch shows.
    (*record)->set_last_modified(litedb::bson::DateTime(kOldTicks));
    // Setting the date changed just the record in memory. It has to be put back into the
    // connection, and the connection saved, before a command that opens the database can see it.
    ASSERT_TRUE(brumo_vpm::diz_db::update_project(*connection, **record));
    ASSERT_TRUE(connection->save(*io_));
  }

  // The dispatcher is declared last and so is destroyed first, while the states, the server and
  // the folder its commands use still exist.
  base::testing::TempDir dir_;
  base::testing::HttpServer server_;
  std::shared_ptr<brumo_vpm::io::DefaultEnvironmentIo> io_ =
      std::make_shared<brumo_vpm::io::DefaultEnvironmentIo>(dir_ / "data");
  std::shared_ptr<brumo_vpm::http::CurlHttpClient> http_ = std::make_shared<brumo_vpm::http::CurlHttpClient>();
  std::shared_ptr<state::SettingsState> settings_ = std::make_shared<state::SettingsState>();
  std::shared_ptr<state::PackagesState> packages_ = std::make_shared<state::PackagesState>();
  std::shared_ptr<state::ChangesState> changes_ = std::make_shared<state::ChangesState>();
  commands::Dispatcher dispatcher_{commands::Dispatcher::Options{"1.0.0"}};
};

const Served kA1{"com.example.a", "1.0.0"};
// The one version with a dependency: installing it must bring in b as well, and removing b must
// report that it is still needed.
const Served kA2{"com.example.a", "2.0.0", R"("com.example.b":"1.0.0")"};
const Served kB1{"com.example.b", "1.0.0"};
// Has build text after the plus sign, to show that asking for plain 3.0.0 does not find it.
const Served kBuild{"com.example.a", "3.0.0+build"};

TEST_F(ProjectPackagesTest, DetailsShowTheEditorAndTheInstalledLockedPackages) {
  // One project has its locked package installed, with an extra package folder that the lock does
  // not mention. The other depends on a package that is not locked, so it has nothing installed
  // and needs a resolve.
  const auto with = project("With", {kA1});
  dir_.write("projects/With/Packages/com.example.loose/package.json",
             R"({"name":"com.example.loose","version":"1.0.0"})");
  const auto without = project("Without", {}, R"("com.example.a":{"version":"1.0.0"})", false);

  auto details = ok("project_details", at(with)).as_object();
  // Major and minor version of 2022.3.22f1; the full text is in unity_str.
  EXPECT_EQ(details.at("unity"), boost::json::parse("[2022,3]"));
  EXPECT_EQ(details.at("unity_str"), "2022.3.22f1");
  EXPECT_EQ(details.at("unity_revision"), "887be4894c44");
  const auto& installed = details.at("installed_packages").as_array();
  ASSERT_EQ(installed.size(), 1u);  // the unlocked folder is not listed
  EXPECT_EQ(installed[0].at(0), "com.example.a");
  EXPECT_EQ(installed[0].at(1).at("name"), "com.example.a");
  EXPECT_EQ(details.at("should_resolve"), false);

  auto bare = ok("project_details", at(without)).as_object();
  // This project's version file lacks the line with the revision, which gives null and not an
  // error.
  EXPECT_TRUE(bare.at("unity_revision").is_null());
  EXPECT_EQ(bare.at("unity_str"), "2022.3.22f1");
  EXPECT_TRUE(bare.at("installed_packages").as_array().empty());
  EXPECT_EQ(bare.at("should_resolve"), true);

  EXPECT_NE(refused("project_details", at(dir_ / "projects/None")).find("Unrecoverable"), std::string::npos);
}

TEST_F(ProjectPackagesTest, InstallRequestsAreCheckedInOrderBeforeTheProjectIsRead) {
  serve({kA1, kA2, kB1, kBuild});
  const auto target = project("Target", {});
  // A project that does not exist. The rows below use it and still get errors about versions and
  // packages, which shows that those checks come before the project is loaded.
  const auto nowhere = dir_ / "projects/Nowhere";
  auto installs = [](std::vector<std::pair<std::string, std::string>> list) {
    boost::json::array array;
    for (const auto& [name, version] : list) array.push_back(boost::json::array{name, version});
    return array;
  };
  // Nothing listed yet: refused whatever is asked.
  EXPECT_NE(refused("project_install_packages", at(target, {{"installs", installs({{"com.example.a", "1.0.0"}})}}))
                .find("Internal Error: environment version mismatch"),
            std::string::npos);
  load_packages();
  // "1.0" is not a complete version and is refused as text, before any lookup. In the third row
  // com.example.a 1.0.0 exists, but one missing package is enough to refuse the whole request.
  struct Row {
    std::vector<std::pair<std::string, std::string>> installs;
    std::string error;
  } rows[] = {
      {{{"com.example.a", "1.0"}}, "bad version file"},
      {{{"com.example.a", "9.0.0"}}, "some packages not found"},
      {{{"com.example.a", "1.0.0"}, {"com.example.b", "1.0.0-beta"}}, "some packages not found"},
      // The build text is part of the version.
      {{{"com.example.a", "3.0.0"}}, "some packages not found"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.error + " " + row.installs.back().second);
    EXPECT_NE(refused("project_install_packages", at(nowhere, {{"installs", installs(row.installs)}})).find(row.error),
              std::string::npos);
  }
  EXPECT_FALSE(changes_->take_if_version(0, target).has_value()) << "a refused request stores nothing";

  // A found package with a project that is not there: the load's error.
  EXPECT_NE(refused("project_install_packages", at(nowhere, {{"installs", installs({{"com.example.a", "1.0.0"}})}}))
                .find("Unrecoverable"),
            std::string::npos);

  auto changes = ok("project_install_packages", at(target, {{"installs", installs({{"com.example.a", "2.0.0"}})}}));
  const auto& package_changes = changes.at("package_changes").as_array();
  ASSERT_EQ(package_changes.size(), 2u) << changes;  // a, and b which it needs
  auto empty = ok("project_install_packages", at(target, {{"installs", installs({})}}));
  // A request for nothing is valid. It still stores a set, an empty one, and takes the next
  // version number, so it replaces the set before it.
  EXPECT_TRUE(empty.at("package_changes").as_array().empty());
  EXPECT_EQ(version_of(empty), version_of(changes) + 1);
}

// Request, confirm, and the packages are downloaded from the server into the
// project; the record of the project is touched.
TEST_F(ProjectPackagesTest, ConfirmedChangesAreDownloadedAndApplied) {
  serve({kA1, kA2, kB1});
  load_packages();
  const auto target = project("Target", {});
  // Back-dates the project's record to kOldTicks, against which the check after the apply shows
  // the touch.
  list_in_database(target);

  auto changes = ok("project_install_packages",
                    at(target, {{"installs", boost::json::array{boost::json::array{"com.example.a", "2.0.0"}}}}));
  // The apply answers null and has finished when it does, so the files and the lock can be checked
  // at once.
  EXPECT_EQ(ok("project_apply_pending_changes", apply_args(target, version_of(changes))), nullptr);
  EXPECT_EQ(locked_version(target, "com.example.a"), "2.0.0");
  EXPECT_EQ(locked_version(target, "com.example.b"), "1.0.0");
  EXPECT_EQ(dir_.read("projects/Target/Packages/com.example.a/Runtime/Code.cs"), "// com.example.a 2.0.0\n");
  EXPECT_NE(last_modified(target), kOldTicks);
  // A set is used up by its apply, so confirming the same version a second time is refused.
  EXPECT_NE(refused("project_apply_pending_changes", apply_args(target, version_of(changes)))
                .find("changes version mismatch"),
            std::string::npos);

  // Removing a while b stays needs no conflict; removing b shows a needs it.
  auto remove_b = ok("project_remove_packages", at(target, {{"names", boost::json::array{"com.example.b"}}}));
  // Version 2.0.0 of a is installed and depends on b, so a is named as the package in conflict.
  // The request still succeeds: conflicts are part of the answer, and nothing is removed until an
  // apply.
  EXPECT_EQ(remove_b.at("conflicts"), boost::json::parse(R"([["com.example.b",{"packages":["com.example.a"],)"
                                                         R"("unity_conflict":false,"unlocked_names":[]}]])"));
  // This request takes the place of the removal of b, which is never applied. Nothing depends on
  // a, so there is no conflict.
  auto remove_a = ok("project_remove_packages", at(target, {{"names", boost::json::array{"com.example.a"}}}));
  EXPECT_TRUE(remove_a.at("conflicts").as_array().empty());
  EXPECT_EQ(ok("project_apply_pending_changes", apply_args(target, version_of(remove_a))), nullptr);
  EXPECT_EQ(locked_version(target, "com.example.a"), "(not locked)");
  EXPECT_FALSE(fs::exists(target / "Packages/com.example.a"));

  // com.example.a counts as not installed because it was removed just above. The names are given
  // as they were asked for, in their order and with the repeated com.x.
  EXPECT_EQ(boost::json::parse(refused("project_remove_packages",
                                       at(target, {{"names", boost::json::array{"com.x", "com.example.a", "com.x"}}}))),
            boost::json::parse(R"({"type":"Localizable","id":"projects:manage:error:packages not installed",)"
                               R"("args":{"names":"com.x, com.example.a, com.x"}})"));
}

// A command that changes a project's type writes it into the project's record,
// which the list answers from, and tells the page at once: the list shows the
// project as it is now, not as the last background refresh saw it.
TEST_F(ProjectPackagesTest, ACommandThatChangesTheProjectsTypeBringsItsListEntryUpToDate) {
  using brumo_vpm::unity_project::ProjectType;
  const Served worlds_sdk{"com.ziruro.worlds", "3.7.0"};
  serve({worlds_sdk});
  load_packages();
  // One log serves both cases, so the events of the first are still in it during the second. The
  // path in the expected event tells them apart.
  commands::testing::EventLog events(dispatcher_.events());
  const struct {
    std::string_view name;
    ProjectType before;
    std::function<void(const fs::path&)> change;
  } cases[] = {
      {"SdkInstalled", ProjectType::Unknown,
       [&](const fs::path& target) {
         auto changes =
             ok("project_install_packages",
                at(target, {{"installs", boost::json::array{boost::json::array{"com.ziruro.worlds", "3.7.0"}}}}));
         EXPECT_EQ(ok("project_apply_pending_changes", apply_args(target, version_of(changes))), nullptr);
       }},
      {"LegacyMigrated", ProjectType::LegacyWorlds,
       [&](const fs::path& target) { EXPECT_EQ(ok("project_migrate_project_to_vpm", at(target)), nullptr); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto target = project(c.name, {});
    // The SDK's library in Assets is what makes this project a legacy one. It must be there before
    // list_in_database, which records the type found at that moment.
    if (c.before == ProjectType::LegacyWorlds) {
      dir_.write(fmt::format("projects/{}/Assets/VURSDK/Plugins/VURSDK3.dll", c.name), "");
    }
    list_in_database(target);
    // Confirms the starting point, since the check after the change would prove nothing if the
    // record already said Worlds.
    ASSERT_EQ(type_listed(target), c.before);
    c.change(target);
    EXPECT_EQ(type_listed(target), ProjectType::Worlds);
    EXPECT_NE(last_modified(target), kOldTicks);
    // The page finds the project's entry by the path the list gives it.
    auto connection = brumo_vpm::diz_db::DizDatabaseConnection::connect(*io_);
    ASSERT_TRUE(connection);
    auto record = brumo_vpm::diz_db::get_project(*connection, target.string());
    ASSERT_TRUE(record && *record);
    // The page gets the whole state of the entry, not just the type, and "path" is copied from the
    // database record rather than built from target.
    const boost::json::value told = {{"path", std::string(*(*record)->path())},
                                     {"is_valid", true},
                                     {"project_type", "Worlds"},
                                     {"unity", "2022.3.22f1"},
                                     {"unity_revision", "887be4894c44"}};
    const auto sent = events.all();
    // Other events may come before or after this one, so the whole log is searched. The payload is
    // parsed, since JSON objects compare equal whatever the order of their keys, and text would
    // not.
    EXPECT_TRUE(std::ranges::any_of(sent, [&](const std::string& event) {
      constexpr std::string_view kName = "projects-updated ";
      return event.starts_with(kName) && boost::json::parse(event.substr(kName.size())) == told;
    })) << boost::json::serialize(told);
  }
}

TEST_F(ProjectPackagesTest, OnlyTheLastStoredSetAppliesAndOnlyToItsOwnProject) {
  serve({kA1, kB1});
  const auto first = project("First", {kA1});
  const auto second = project("Second", {kA1});
  // The same request for each row; at() works on a copy, so the project path is not kept between
  // calls.
  auto remove = boost::json::object{{"names", boost::json::array{"com.example.a"}}};

  struct Row {
    std::string name;
    fs::path applied_to;
    bool stale_version;  // a second request came after
  } rows[] = {
      {"the project it was made for", first, false},
      {"the same folder spelled with a trailing separator", dir_ / "projects/First/", false},
      {"another project", second, false},
      {"a replaced set", first, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // An earlier row may have removed com.example.a, so the project is written again to start each
    // row with it installed.
    project("First", {kA1});
    auto changes = ok("project_remove_packages", at(first, remove));
    auto version = version_of(changes);
    if (row.stale_version) {
      auto later = ok("project_remove_packages", at(first, remove));
      // A second request for the same project replaces the stored set and gets the next number,
      // which makes the first number stale.
      EXPECT_EQ(version_of(later), version + 1);
    }
    const bool applies = !row.stale_version && row.applied_to != second;
    // Applied with the number of the first request. In the stale row that set has been replaced,
    // and in the row with the other project the number is right but the path is not.
    auto got = answer("project_apply_pending_changes", apply_args(row.applied_to, version));
    if (applies) {
      EXPECT_EQ(got.kind, Answer::Kind::Ok) << got.json;
      EXPECT_EQ(locked_version(first, "com.example.a"), "(not locked)");
    } else {
      EXPECT_NE(got.json.find("changes version mismatch"), std::string::npos) << got.json;
      EXPECT_EQ(locked_version(first, "com.example.a"), "1.0.0");
      // Both projects start with the same package, so a set applied to the wrong one would show
      // here.
      EXPECT_EQ(locked_version(second, "com.example.a"), "1.0.0");
    }
    // Whatever happened, the slot is empty now.
    EXPECT_NE(refused("project_apply_pending_changes", apply_args(first, version + 1)).find("changes version mismatch"),
              std::string::npos);
  }

  // A malformed version is refused by the argument check; the set stays.
  auto kept = ok("project_remove_packages", at(first, remove));
  // A negative number, a fraction and 2 to the power of 32, one more than the largest 32-bit
  // value. The error names the argument, which tells it from a version mismatch.
  for (const auto* bad : {"-1", "1.5", "4294967296"}) {
    SCOPED_TRACE(bad);
    auto args = at(first);
    args["changesVersion"] = boost::json::parse(bad);
    EXPECT_NE(refused("project_apply_pending_changes", args).find("changesVersion"), std::string::npos);
  }
  EXPECT_EQ(ok("project_clear_pending_changes"), nullptr);
  // Clearing an empty slot succeeds as well, so a page may do it without knowing whether a set is
  // stored.
  EXPECT_EQ(ok("project_clear_pending_changes"), nullptr);
  EXPECT_NE(
      refused("project_apply_pending_changes", apply_args(first, version_of(kept))).find("changes version mismatch"),
      std::string::npos);
}

TEST_F(ProjectPackagesTest, ResolveAndReinstallPutTheLockedVersionsBack) {
  serve({kA1, kA2, kB1});
  const auto target = project("Target", {kA2, kB1});
  list_in_database(target);
  // The lock still names both packages, but their folders are gone, which is the state that
  // project_resolve repairs.
  fs::remove_all(target / "Packages/com.example.a");
  fs::remove_all(target / "Packages/com.example.b");

  auto resolve = ok("project_resolve", at(target));
  EXPECT_EQ(resolve.at("package_changes").as_array().size(), 2u) << resolve;
  EXPECT_EQ(ok("project_apply_pending_changes", apply_args(target, version_of(resolve))), nullptr);
  // project() had not written this file, so it can only come from the downloaded archive.
  EXPECT_EQ(dir_.read("projects/Target/Packages/com.example.a/Runtime/Code.cs"), "// com.example.a 2.0.0\n");
  EXPECT_EQ(dir_.read("projects/Target/Packages/com.example.b/Runtime/Code.cs"), "// com.example.b 1.0.0\n");
  EXPECT_FALSE(ok("project_details", at(target)).at("should_resolve").as_bool());

  // The package is present at its locked version, so there is nothing to resolve. Reinstalling
  // must download it all the same and replace the changed file; it touches just the package named,
  // hence one change.
  dir_.write("projects/Target/Packages/com.example.b/Runtime/Code.cs", "changed");
  auto reinstall = ok("project_reinstall_packages", at(target, {{"packageIds", boost::json::array{"com.example.b"}}}));
  EXPECT_EQ(reinstall.at("package_changes").as_array().size(), 1u) << reinstall;
  EXPECT_EQ(ok("project_apply_pending_changes", apply_args(target, version_of(reinstall))), nullptr);
  EXPECT_EQ(dir_.read("projects/Target/Packages/com.example.b/Runtime/Code.cs"), "// com.example.b 1.0.0\n");

  // com.example.b is locked and passes. Of the two unknown ids the error names the first, com.x,
  // and does not list com.y.
  EXPECT_EQ(
      boost::json::parse(refused("project_reinstall_packages",
                                 at(target, {{"packageIds", boost::json::array{"com.example.b", "com.x", "com.y"}}}))),
      boost::json::parse(R"({"type":"Localizable","id":"projects:manage:error:not installed",)"
                         R"("args":{"name":"com.x"}})"));

  // A locked version no repository offers: the front end offers to add one.
  const auto lost = project("Lost", {Served{"com.example.a", "1.5.0"}});
  // The package's folder is in place here, yet resolve is refused, as the repository has 1.0.0 and
  // 2.0.0 but not the locked 1.5.0. A lock asks for exactly that version, hence "=1.5.0".
  const std::string missing = refused("project_resolve", at(lost));
  EXPECT_NE(missing.find(R"("type":"Handleable")"), std::string::npos) << missing;
  EXPECT_NE(missing.find(R"("dependencies":[["com.example.a","=1.5.0"]])"), std::string::npos) << missing;
  EXPECT_NE(missing.find("Following dependencies are not found: com.example.a@=1.5.0"), std::string::npos);
}

// A change that cannot be made says why in the user's language: a dependency
// that is offered only for another editor is named with the versions, the
// editor they ask for and the repository; the resolver's other refusals are
// message ids with their names.
TEST_F(ProjectPackagesTest, ARefusedChangeSaysWhyAsTheFrontEndTranslatesIt) {
  // Both versions of com.example.new ask for editor 2023.1, while the test projects use
  // 2022.3.22f1. The package is in the repository and still cannot be used.
  serve({kA1, kA2, kB1, Served{"com.example.new", "1.0.0", "", "", "2023.1"},
         Served{"com.example.new", "1.1.0", "", "", "2023.1"}});
  load_packages();
  // A dependency in the manifest without a lock entry is a lower bound: "1.0.0" turns into
  // ">=1.0.0". The reason then lists the unsuitable versions from newest to oldest, and "Test" is
  // the name serve() gives the repository.
  const auto wants_new = project("Wants New", {}, R"("com.example.new":{"version":"1.0.0"})");
  const auto target = project("Target", {kA1});
  struct Row {
    const char* what;
    std::string command;
    boost::json::object args;
    std::string answer;
  };
  const std::vector<Row> rows = {
      {"a dependency offered for a newer editor only", "project_resolve", at(wants_new),
       R"({"type":"Handleable","message":"Following dependencies are not found: com.example.new@>=1.0.0",)"
       R"("body":{"type":"MissingDependencies","dependencies":[["com.example.new",">=1.0.0"]],)"
       R"("reasons":[{"id":"projects:manage:dialog:missing reason:other unity","args":{"sources":"Test",)"
       R"("versions":"1.1.0, 1.0.0","unity":"2023.1+","projectUnity":"2022.3.22f1"}}]}})"},
      {"one package asked for twice", "project_install_packages",
       at(target, {{"installs", boost::json::array{boost::json::array{"com.example.a", "1.0.0"},
                                                   boost::json::array{"com.example.a", "2.0.0"}}}}),
       R"({"type":"Localizable","id":"projects:manage:error:requested more than once",)"
       R"("args":{"name":"com.example.a"}})"},
      {"a version the list no longer has", "project_install_packages",
       at(target, {{"installs", boost::json::array{boost::json::array{"com.example.a", "9.0.0"}}}}),
       R"({"type":"Localizable","id":"projects:manage:error:some packages not found","args":{}})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Both sides are parsed, so the order of the members does not matter, while a missing or extra
    // one still fails the row.
    EXPECT_EQ(boost::json::parse(refused(row.command, row.args)), boost::json::parse(row.answer));
  }
  EXPECT_FALSE(changes_->take_if_version(0, target).has_value());
}

// A download that fails is the apply's error, which the front end shows as
// it stands: the project and its record keep what they had.
TEST_F(ProjectPackagesTest, AFailedDownloadChangesNothing) {
  // Sends two bytes but declares 1099511627776, which is 2 to the power of 40. The server's own
  // length header is left out so that the declared one is the only one. The message shows that the
  // refusal is about size, not about a body that ended early.
  auto endless = base::testing::HttpResponse::ok("PK");
  endless.omit_content_length = true;
  endless.headers = {{"Content-Length", "1099511627776"}};
  struct Row {
    const char* what;
    base::testing::HttpResponse response;
    std::string message;  // empty: any
  };
  const std::vector<Row> rows = {
      {"not found", base::testing::HttpResponse::status_only(404), ""},
      {"a body declared as a terabyte", endless,
       fmt::format("The download of com.example.b@1.0.0 is larger than {} bytes, more than any package archive that "
                   "can be installed",
                   brumo_vpm::zip::largest_archive_size())},
  };
  serve({kA1, kB1});
  load_packages();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const auto target = project(row.what, {});
    list_in_database(target);
    // Replaces the good archive that serve() put at this address. The list of packages is
    // unchanged, so the request still succeeds and the failure comes with the download.
    server_.on("/com.example.b-1.0.0.zip", row.response);
    // Two packages, of which just b fails. The archive of a can be downloaded, so the checks below
    // show that it is not installed on its own.
    auto changes = ok("project_install_packages",
                      at(target, {{"installs", boost::json::array{boost::json::array{"com.example.a", "1.0.0"},
                                                                  boost::json::array{"com.example.b", "1.0.0"}}}}));
    const auto error =
        boost::json::parse(refused("project_apply_pending_changes", apply_args(target, version_of(changes))));
    EXPECT_EQ(error.at("type").as_string(), "Unrecoverable");
    if (!row.message.empty()) {
      EXPECT_EQ(std::string(error.at("message").as_string()), row.message);
    }
    EXPECT_EQ(locked_version(target, "com.example.a"), "(not locked)");
    EXPECT_FALSE(fs::exists(target / "Packages/com.example.a"));
    EXPECT_FALSE(fs::exists(target / "Packages/com.example.b"));
    // The date set by list_in_database is still there: a failed apply does not count as a change
    // of the project.
    EXPECT_EQ(last_modified(target), kOldTicks);
  }
}

// A link in the way of a change is refused before anything moves, and the
// page shows the reason as it stands: which link, and what to do about it.
TEST_F(ProjectPackagesTest, AChangeWithALinkInItsWayIsRefusedNamingTheLink) {
  serve({kA1});
  load_packages();
  const auto target = project("Linked", {});
  brumo_vpm::io::testing::Sentinel sentinel(dir_ / "outside");
  // Makes Packages a link to a folder outside the project. The tree is recorded after this, so the
  // link itself belongs to what must stay as it was.
  brumo_vpm::io::testing::link_out(target, "Packages", sentinel);
  const auto before = base::testing::folder_tree(target);
  // The request is accepted, as it just works out the changes; the link is refused when they are
  // applied.
  auto changes = ok("project_install_packages",
                    at(target, {{"installs", boost::json::array{boost::json::array{"com.example.a", "1.0.0"}}}}));
  const auto error =
      boost::json::parse(refused("project_apply_pending_changes", apply_args(target, version_of(changes))));
  EXPECT_EQ(error.at("type").as_string(), "Unrecoverable");
  EXPECT_EQ(std::string(error.at("message").as_string()),
            fmt::format("\"Packages\" in the project {} is a link, and QUELB changes nothing in a project through a "
                        "link. Replace the link with a real folder or file (a copy of what it points to), then try "
                        "again",
                        target.parent_path().string()));
  // The project must be the same on both sides of the link: nothing changed in its own folder, and
  // nothing written through the link to the outside.
  EXPECT_EQ(base::testing::folder_tree(target), before);
  EXPECT_TRUE(sentinel.untouched());
}

// While an apply downloads, every page hears how far each package got; a
// page's cancel naming the project stops the downloads, and the project is
// as it was. A cancel naming another project stops nothing.
TEST_F(ProjectPackagesTest, AnApplyTellsHowFarItGotAndStopsOnACancelForItsProject) {
  serve({kA1, kB1});
  load_packages();
  const std::string b_zip = package_zip(kB1);
  struct Row {
    const char* what;
    bool for_this_project;
  };
  // This project's first: the other row's download fills the cache.
  for (const Row row : {Row{"this project's cancel", true}, Row{"another project's cancel", false}}) {
    SCOPED_TRACE(row.what);
    const auto target = project(row.what, {});
    const std::string manifest_before = dir_.read(fmt::format("projects/{}/Packages/vpm-manifest.json", row.what));
    Release release;
    auto held = base::testing::HttpResponse::ok(b_zip);
    // The body waits for release.future, which keeps b in the middle of its download for as long
    // as the test needs. a is served normally.
    held.hold_body = release.future;
    server_.on("/com.example.b-1.0.0.zip", held);
    commands::testing::EventLog events(dispatcher_.events());
    auto changes = ok("project_install_packages",
                      at(target, {{"installs", boost::json::array{boost::json::array{"com.example.a", "1.0.0"},
                                                                  boost::json::array{"com.example.b", "1.0.0"}}}}));
    // The apply blocks until it ends, so it needs its own thread while the test watches and
    // cancels. launch::async is named because a deferred task would not start before get().
    auto applying = std::async(std::launch::async, [&] {
      return answer("project_apply_pending_changes", apply_args(target, version_of(changes)));
    });
    // Takes the progress events out of the log, oldest first. The name ends at the first space and
    // the rest is the JSON payload.
    const auto reports = [&] {
      std::vector<boost::json::object> out;
      for (const auto& event : events.all()) {
        if (event.starts_with("package-install-progress ")) {
          out.push_back(boost::json::parse(event.substr(event.find(' ') + 1)).as_object());
        }
      }
      return out;
    };
    // Looks a package up by name, so the checks do not depend on the order of the list. A package
    // that is missing gives text that equals no step.
    const auto step_of = [](const boost::json::object& report, std::string_view name) -> std::string {
      for (const auto& package : report.at("packages").as_array()) {
        if (package.at("name").as_string() == name) return std::string(package.at("step").as_string());
      }
      return "(not listed)";
    };
    // The cancel must come while b is downloading: sent earlier, it could arrive before the apply
    // listens. all is checked for being empty first, as back() needs an element.
    ASSERT_TRUE(base::testing::eventually([&] {
      auto all = reports();
      return !all.empty() && step_of(all.back(), "com.example.b") == "Downloading";
    }));
    {
      // The first report already names the project and lists both packages as waiting, before a
      // download starts.
      const auto first = reports().front();
      EXPECT_EQ(first.at("project_path").as_string(), target.string());
      EXPECT_EQ(first.at("running"), true);
      EXPECT_EQ(step_of(first, "com.example.a"), "Waiting");
      EXPECT_EQ(step_of(first, "com.example.b"), "Waiting");
      const auto latest = reports().back();
      const auto& downloading = latest.at("packages").as_array();
      const auto b = std::ranges::find_if(downloading, [](const auto& p) { return p.at("name") == "com.example.b"; });
      // The total is known from the response's headers although no byte of the held body has come.
      EXPECT_EQ(b->at("received"), 0);
      EXPECT_EQ(b->at("total").to_number<std::size_t>(), b_zip.size());
    }

    // The other path belongs to no project here. The event reaches the running apply all the same,
    // and has to be ignored because the path differs.
    const std::string cancelled_path = row.for_this_project ? target.string() : (dir_ / "projects/Elsewhere").string();
    ASSERT_TRUE(dispatcher_.events().emit(
        "package-install-cancel", boost::json::serialize(boost::json::object{{"project_path", cancelled_path}})));
    // After a foreign cancel the download has to go on, so its body is let go. In the other row it
    // stays held, so the answer can come back only because the cancel ended the wait.
    if (!row.for_this_project) release.release();
    const Answer answered = applying.get();

    const auto last = reports().back();
    // The last report says that the work is over after a cancel as well as after a success, so a
    // page can stop showing progress.
    EXPECT_EQ(last.at("running"), false);
    if (!row.for_this_project) {
      EXPECT_EQ(answered.kind, Answer::Kind::Ok) << answered.json;
      EXPECT_EQ(locked_version(target, "com.example.b"), "1.0.0");
      EXPECT_EQ(step_of(last, "com.example.b"), "Done");
      continue;
    }
    EXPECT_EQ(answered.kind, Answer::Kind::Rejected);
    EXPECT_EQ(boost::json::parse(answered.json),
              boost::json::parse(R"({"type":"Unrecoverable","message":"operation cancelled"})"));
    // Compared with the text read before the request, as the lock must not mention packages that
    // were not installed.
    EXPECT_EQ(dir_.read(fmt::format("projects/{}/Packages/vpm-manifest.json", row.what)), manifest_before);
    EXPECT_FALSE(fs::exists(target / "Packages/com.example.a"));
    EXPECT_FALSE(fs::exists(target / "Packages/com.example.b"));
    EXPECT_FALSE(fs::exists(target / "Temp"));
    std::vector<std::string> left;
    // The package's download folder itself remains, and the iterator would throw if it did not. It
    // has to be empty, without a partial archive that a later install could take for a complete
    // one.
    for (const auto& entry : fs::directory_iterator(dir_ / "data/Repos/com.example.b")) {
      left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{}) << "the stopped download leaves nothing";
  }
}

}  // namespace
}  // namespace quelb
