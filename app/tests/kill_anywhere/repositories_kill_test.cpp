// Adding a repository and importing a list of them, killed anywhere and given
// a full disk anywhere: the settings and the repository caches then hold the
// repositories before or all the added ones, and nothing else.

#include <set>
#include <string>

#include <boost/json/array.hpp>
#include <boost/json/parse.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/tests/kill_anywhere/harness.hpp"
#include "app/tests/kill_anywhere/test_projects.hpp"
#include "base/testing/temp_dir.hpp"
#include "core/io/environment_io.hpp"

namespace quelb::kill_anywhere {
namespace {

namespace json = boost::json;

// Repositories served beside the user's one, each with a few packages.
constexpr std::string_view kAdded[] = {"kill.added.first", "kill.added.second"};

std::string repository_url(const Program& program, std::string_view id) {
  return program.home().server().url(fmt::format("/{}.json", id));
}

void serve_more_repositories(Home& home) {
  serve_repository(home, {{"com.kill.tool", "1.0.0"}});
  fetch_repositories(home);
  {
    // The project list made once, as by a user who has used the program: a
    // start's own refresh of the Unity editors, a moment after it, then only
    // changes the database it finds.
    Program program(home);
    ASSERT_TRUE(program.ready());
    auto listed = program.call("environment_projects");
    ASSERT_TRUE(listed && listed->ok) << (listed ? listed->error_text() : "the program ended");
    EXPECT_EQ(program.stop(), 0);
  }
  for (const std::string_view id : kAdded) {
    std::string packages;
    for (int i = 0; i < 6; ++i) {
      const std::string name = fmt::format("com.{}.package{}", id, i);
      packages +=
          fmt::format(R"({}"{}":{{"versions":{{"1.0.{}":{{"name":"{}","version":"1.0.{}","url":"{}"}}}}}})",
                      packages.empty() ? "" : ",", name, i, name, i, home.server().url(fmt::format("/{}.zip", name)));
    }
    home.server().on(fmt::format("/{}.json", id),
                     base::testing::HttpResponse::ok(
                         fmt::format(R"({{"name":"{}","id":"{}","packages":{{{}}}}})", id, id, packages)));
  }
}

// What a user does after the start: the repositories page, which loads the
// packages and fetches whatever repository has no cache yet.
void open_repositories(Program& program) {
  auto packages = program.call("environment_refetch_packages");
  EXPECT_TRUE(packages && packages->ok) << (packages ? packages->error_text() : "the program ended");
  auto repositories = program.call("environment_repositories_info");
  EXPECT_TRUE(repositories && repositories->ok) << (repositories ? repositories->error_text() : "the program ended");
}

// The settings and the caches agree: every repository the settings list has
// its cache, and every cache of a repository (not a package's folder) is one
// the settings list.
void settings_and_caches_agree(const Home& home) {
  const json::value settings = json::parse(base::testing::TempDir::read_file(home.data() / "settings.json"));
  std::set<std::string> listed;
  for (const auto& repository : settings.at("userRepos").as_array()) {
    const std::string path(repository.at("localPath").as_string());
    listed.insert(fs::path(path).filename().string());
    EXPECT_TRUE(fs::is_regular_file(path)) << "listed without its cache: " << path;
  }
  for (const auto& entry : fs::directory_iterator(home.data() / "Repos")) {
    if (!entry.is_regular_file()) continue;
    EXPECT_TRUE(listed.contains(entry.path().filename().string())) << "a cache no settings list: " << entry.path();
  }
}

Operation repositories(std::string name) {
  Operation op;
  op.name = std::move(name);
  op.prepare = serve_more_repositories;
  op.open_next = open_repositories;
  op.check = settings_and_caches_agree;
  const std::string data = "data/" + std::string(brumo_vpm::io::kDataFolderName);
  op.watched = {data + "/settings.json", data + "/Repos"};
  return op;
}

Operation adding() {
  Operation op = repositories("adding a repository");
  op.run = [](Program& program, const Prepared&) -> std::optional<Answer> {
    return program.call("environment_add_repository",
                        {{"url", repository_url(program, kAdded[0])}, {"headers", json::object{}}});
  };
  return op;
}

json::array import_list(const Program& program) {
  json::array list;
  for (const std::string_view id : kAdded) {
    list.push_back(json::object{{"url", repository_url(program, id)}, {"headers", json::object{}}});
  }
  return list;
}

Operation importing() {
  Operation op = repositories("importing repositories");
  // The import dialog downloads the listed repositories first, to show them.
  op.before = [](Program& program) {
    auto shown =
        program.call_streamed("environment_import_download_repositories", {{"repositories", import_list(program)}});
    EXPECT_TRUE(shown && shown->ok) << (shown ? shown->error_text() : "the program ended");
    return Prepared{};
  };
  op.run = [](Program& program, const Prepared&) -> std::optional<Answer> {
    return program.call("environment_import_add_repositories", {{"repositories", import_list(program)}});
  };
  return op;
}

TEST(RepositoriesKill, AddingARepositoryKilledAnywhereLeavesItOutOrInWhole) {
  const auto report = run_kill_test(adding());
  EXPECT_GT(report.points, 0u);
}

TEST(RepositoriesKill, AddingARepositoryOnAFullDiskFailsAndLeavesNothing) {
  const auto report = run_full_disk_test(adding());
  EXPECT_GT(report.points, 0u);
}

TEST(RepositoriesKill, ImportingRepositoriesKilledAnywhereLeavesThemAllOutOrAllIn) {
  const auto report = run_kill_test(importing());
  EXPECT_GT(report.points, 0u);
}

TEST(RepositoriesKill, ImportingRepositoriesOnAFullDiskFailsAndLeavesNothing) {
  const auto report = run_full_disk_test(importing());
  EXPECT_GT(report.points, 0u);
}

}  // namespace
}  // namespace quelb::kill_anywhere
