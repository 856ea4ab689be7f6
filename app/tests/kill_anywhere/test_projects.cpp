/*
 * Sets up the surroundings of a kill test: repositories answered by the home's server, settings
 * that point to them, and Unity projects recorded in the project database. manifest_text and
 * package_files derive everything from a ServedPackage, so a served archive and an installed copy
 * of the same package hold the same bytes. Repositories have to be served before the program can
 * fetch them, and a project's files have to be on disk before it is listed. The last functions
 * take the program through the project list and one project's page, and compare the database with
 * the folders on disk.
 */
#include "app/tests/kill_anywhere/test_projects.hpp"

#include <map>

#include <boost/json/serialize.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/diz_db/connection.hpp"
#include "core/diz_db/projects.hpp"
#include "core/io/environment_io.hpp"
#include "core/unity_project/unity_project.hpp"
#include "core/zip/testing/zip_builder.hpp"

namespace quelb::kill_anywhere {

namespace json = boost::json;

// Splices dependencies and extra in as raw JSON members without escaping, so both must be valid
// member lists without outer braces. The comma before extra appears only when extra is set: name
// "a" and version "1.0.0" alone give
// {"name":"a","version":"1.0.0","displayName":"a","vpmDependencies":{}}.
std::string manifest_text(const ServedPackage& p) {
  return fmt::format(R"({{"name":"{}","version":"{}","displayName":"{}","vpmDependencies":{{{}}}{}{}}})", p.name,
                     p.version, p.name, p.dependencies, p.extra.empty() ? "" : ",", p.extra);
}

std::vector<std::pair<std::string, std::string>> package_files(const ServedPackage& p) {
  const std::string line = fmt::format("// {} {}: a line of code that fills the file.\n", p.name, p.version);
  // Whole lines are appended until the text reaches 40960 bytes, so it overshoots by less than one
  // line.
  std::string large;
  while (large.size() < 40 * 1024) large += line;
  return {
      {"package.json", manifest_text(p)},
      {"Runtime/Component.cs", line},
      {"Runtime/Component.cs.meta", "fileFormatVersion: 2\n"},
      {"Runtime/Data/Table.bytes", large},
      {"Editor/Inspector.cs", line + line},
      {"Documentation~/README.md", "# " + p.name + "\n"},
  };
}

// The index is served at /id/index.json and each archive at /id/name-version.zip, so ids must
// differ between repositories. settings.json is written whole from this call's list, so a second
// call replaces the user's repositories instead of adding to them.
void serve_repositories(Home& home, const std::vector<ServedRepository>& repositories,
                        std::shared_future<void> hold_downloads) {
  json::array listed;
  for (const auto& repository : repositories) {
    // Maps a package name to the joined JSON members of its versions, because the input may list
    // several versions of one package while the index needs a single entry per name.
    std::map<std::string, std::string> versions;
    for (const auto& p : repository.packages) {
      const std::string path = fmt::format("/{}/{}-{}.zip", repository.id, p.name, p.version);
      std::vector<brumo_vpm::zip::testing::TestEntry> entries;
      for (auto& [name, data] : package_files(p)) entries.push_back({.name = name, .data = data, .method = 8});
      auto response = base::testing::HttpResponse::ok(brumo_vpm::zip::testing::build_zip(entries));
      // All archives share one future, so a single release lets every download go. The index
      // responses below are not held, so the index can be fetched while archives wait.
      response.hold_body = hold_downloads;
      home.server().on(path, std::move(response));
      std::string manifest = manifest_text(p);
      // The manifest ends in its closing brace, so inserting before the last character adds url as
      // the final member. The package.json inside the archive is built without it.
      manifest.insert(manifest.size() - 1, fmt::format(R"(,"url":"{}")", home.server().url(path)));
      auto& list = versions[p.name];
      list += fmt::format(R"({}"{}":{})", list.empty() ? "" : ",", p.version, manifest);
    }
    std::string body;
    for (const auto& [name, list] : versions) {
      body += fmt::format(R"({}"{}":{{"versions":{{{}}}}})", body.empty() ? "" : ",", name, list);
    }
    const std::string index = "/" + repository.id + "/index.json";
    home.server().on(index, base::testing::HttpResponse::ok(fmt::format(
                                R"({{"name":"{}","id":"{}","packages":{{{}}}}})", repository.id, repository.id, body)));
    // localPath names a file under Repos that this function does not create; url is where the
    // index is served.
    listed.push_back(json::object{{"localPath", (home.data() / "Repos" / (repository.id + ".json")).string()},
                                  {"url", home.server().url(index)},
                                  {"id", repository.id},
                                  {"name", repository.id},
                                  {"headers", json::object{}}});
  }
  home.write_data("brumo/settings.json", R"({"ignoreOfficialRepository":true,"ignoreCuratedRepository":true})");
  home.write_data("brumo/gui-config.json", R"({"setupProcessProgress":31})");
  home.write_data("settings.json", json::serialize(json::object{
                                       {"defaultProjectPath", (home / "Projects").string()},
                                       {"userRepos", std::move(listed)},
                                   }));
}

void serve_repository(Home& home, const std::vector<ServedPackage>& packages, std::shared_future<void> hold_downloads) {
  serve_repositories(home, {{"kill.repository", packages}}, std::move(hold_downloads));
}

// Needs the repositories and their settings in place before the program starts. A failed ASSERT
// only returns from this function, so a caller that depends on the fetch has to check for a fatal
// failure itself.
void fetch_repositories(Home& home) {
  Program program(home);
  ASSERT_TRUE(program.ready());
  auto fetched = program.call("environment_refetch_packages");
  ASSERT_TRUE(fetched && fetched->ok) << (fetched ? fetched->error_text() : "the program ended");
  EXPECT_EQ(program.stop(), 0);
}

namespace {

// root must end in a slash, because the paths are formed by plain concatenation.
void write_settings_and_version(Home& home, const std::string& root, std::string_view unity) {
  home.write(root + "ProjectSettings/ProjectVersion.txt",
             fmt::format("m_EditorVersion: {}\nm_EditorVersionWithRevision: {} (887be4894c44)\n", unity, unity));
  home.write(
      root + "ProjectSettings/ProjectSettings.asset",
      "PlayerSettings:\n  enableNativePlatformBackendsForNewInputSystem: 0\n  disableOldInputManagerSupport: 1\n");
  home.write(root + "Assets/Scenes/Main.unity", "%YAML 1.1\n--- !u!29 &1\nOcclusionCullingSettings: {}\n");
}

// Loads the project back from disk, so callers run it after their last write of project files. The
// save comes after add_project so that what is stored includes the new entry.
void list_in_database(Home& home, std::string_view folder) {
  auto project = brumo_vpm::unity_project::UnityProject::load(home / folder);
  ASSERT_TRUE(project) << project.error().describe();
  brumo_vpm::io::DefaultEnvironmentIo io(home.data());
  auto connection = brumo_vpm::diz_db::DizDatabaseConnection::connect(io);
  ASSERT_TRUE(connection) << connection.error().describe();
  ASSERT_TRUE(brumo_vpm::diz_db::add_project(*connection, *project));
  ASSERT_TRUE(connection->save(io));
}

}  // namespace

// Writes no vpm-manifest.json, unlike write_project: the SDK and the tool exist only as files
// under Assets. Their .meta files carry fixed guids, so every run starts from the same ones.
void write_legacy_project(Home& home, std::string_view folder, std::string_view unity) {
  const std::string root = std::string(folder) + "/";
  write_settings_and_version(home, root, unity);
  home.write(root + "Assets/VURSDK/Plugins/VURSDK3.dll", "an SDK's library");
  home.write(root + "Assets/VURSDK/Plugins/VURSDK3.dll.meta", "guid: 0123456789abcdef0123456789abcdef\n");
  home.write(root + "Assets/VURSDK.meta", "guid: 00000000000000000000000000000001\n");
  home.write(root + "Assets/CuratedTool/Tool.cs", "class Tool {}\n");
  home.write(root + "Assets/CuratedTool.meta", "guid: 00000000000000000000000000000002\n");
  home.write(root + "Packages/manifest.json", R"({"dependencies":{"com.unity.timeline":"1.6.4"}})");
  list_in_database(home, folder);
}

void write_project(Home& home, std::string_view folder, const std::vector<ServedPackage>& installed,
                   std::string_view unity, std::string_view upm_dependencies) {
  const std::string root = std::string(folder) + "/";
  write_settings_and_version(home, root, unity);
  home.write(root + "Packages/manifest.json", fmt::format(R"({{"dependencies":{{{}}}}})", upm_dependencies));
  std::string locked, dependencies;
  for (const auto& package : installed) {
    locked += fmt::format(R"({}"{}":{{"version":"{}","dependencies":{{{}}}}})", locked.empty() ? "" : ",", package.name,
                          package.version, package.dependencies);
    // Only the first package gets in, since dependencies is not empty afterwards. Installing a
    // 1.0.0 and b 2.0.0 gives the dependencies {"a":{"version":"1.0.0"}}, while locked lists both.
    // With nothing installed, both objects stay empty.
    if (dependencies.empty()) dependencies = fmt::format(R"("{}":{{"version":"{}"}})", package.name, package.version);
    for (const auto& [file, data] : package_files(package)) {
      home.write(root + "Packages/" + package.name + "/" + file, data);
    }
  }
  home.write(root + "Packages/vpm-manifest.json",
             fmt::format(R"({{"dependencies":{{{}}},"locked":{{{}}}}})", dependencies, locked));
  list_in_database(home, folder);
}

std::string project_path(const Program& program, std::string_view folder) {
  return (program.home().root() / folder).string();
}

// Uses EXPECT, so the details are requested even when the list call failed.
void open_project(Program& program) {
  auto list = program.call("environment_projects");
  EXPECT_TRUE(list && list->ok) << (list ? list->error_text() : "the program ended");
  auto details = program.call("project_details", {{"projectPath", project_path(program)}});
  EXPECT_TRUE(details && details->ok) << (details ? details->error_text() : "the program ended");
}

// Checks both directions: stored paths against the disk, then the folders directly below Projects
// against the database. Projects must exist, since directory_iterator throws otherwise.
void expect_project_folders_listed(const Home& home) {
  brumo_vpm::io::DefaultEnvironmentIo io(home.data());
  auto connection = brumo_vpm::diz_db::DizDatabaseConnection::connect(io);
  ASSERT_TRUE(connection) << connection.error().describe();
  for (const auto& record : brumo_vpm::diz_db::get_projects(*connection)) {
    const auto path = record.path();
    if (!path) continue;
    EXPECT_TRUE(fs::is_directory(std::string(*path))) << "listed but not there: " << std::string(*path);
  }
  for (const auto& entry : fs::directory_iterator(home / "Projects")) {
    if (!entry.is_directory()) continue;
    // An error means the lookup itself failed and ends the check; an empty value means the folder
    // is not listed, and the loop goes on to report others.
    auto listed = brumo_vpm::diz_db::get_project(*connection, entry.path().string());
    ASSERT_TRUE(listed) << listed.error().describe();
    EXPECT_TRUE(listed->has_value()) << "there but not listed: " << entry.path().string();
  }
}

}  // namespace quelb::kill_anywhere
