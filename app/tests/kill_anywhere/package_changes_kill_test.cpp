// Applying package changes, killed anywhere: an install, an upgrade, a
// removal and several changes at once, each on a real project with packages
// served by a repository of the test's own, killed at points spread over the
// apply's writes and before each of its swaps, and, apart, given a full disk
// from those points on. After the next start and the opening of the project,
// the project holds what it held before or the finished change, byte for
// byte, nothing of the apply's work is left (its record in the data folder
// included), and a change the kill cut among its swaps is finished or undone
// by that open, which says so at Warning, naming the project.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/serialize.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/tests/kill_anywhere/harness.hpp"
#include "app/tests/kill_anywhere/test_projects.hpp"

namespace quelb::kill_anywhere {
namespace {

namespace json = boost::json;

const std::vector<ServedPackage> kPackages = {
    {"com.example.base", "1.0.0"},
    {"com.example.base", "1.1.0"},
    {"com.example.tools", "1.0.0", R"("com.example.base":">=1.0.0")"},
    {"com.example.extra", "2.0.0"},
};

// A swap of a decided change: a rename into or out of its work folder.
bool is_swap(std::string_view call) {
  return call.starts_with("rename") && call.find("/Temp/brumo/") != std::string_view::npos;
}

// What the open after a kill said of the change: a change cut among its
// swaps at Warning, finished or undone, naming the project and its packages;
// and every word of a change names the project.
void expect_change_logged(const Home& home, std::string_view killed_before) {
  const std::string change = fmt::format("a change of the packages of {}", (home / kProjectFolder).string());
  bool settled = false;
  for (const auto& line : last_run_log(home)) {
    const auto at = line.find("a change of the packages of");
    if (at == std::string::npos) continue;
    EXPECT_EQ(line.compare(at, change.size(), change), 0) << line;
    settled |=
        line.find("[ WARN]") != std::string::npos && line.find(change + " (") != std::string::npos &&
        (line.ends_with("was cut short; it is finished now") || line.ends_with("was cut short; it is undone now"));
  }
  if (is_swap(killed_before)) {
    EXPECT_TRUE(settled) << "killed before " << killed_before << ", the open did not say at Warning what it did";
  }
}

// The changes a user asks for on the package page, confirmed: the request
// before the kill is armed, the apply under it.
Operation package_change(std::string name, std::vector<std::pair<std::string, std::string>> installs,
                         std::vector<std::string> removals) {
  Operation op;
  op.name = std::move(name);
  op.prepare = [](Home& home) {
    serve_repository(home, kPackages);
    fetch_repositories(home);
    write_project(home, kProjectFolder, {kPackages[0], kPackages[3]});
  };
  op.before = [installs, removals](Program& program) {
    const std::string project = project_path(program);
    Prepared prepared;
    // The package page lists the packages first; the request picks from that list.
    auto listed = program.call("environment_packages");
    EXPECT_TRUE(listed && listed->ok) << (listed ? listed->error_text() : "ended");
    std::optional<Answer> changes;
    if (!installs.empty()) {
      json::array pairs;
      for (const auto& [package, version] : installs)
        pairs.push_back(json::array{json::string(package), json::string(version)});
      changes = program.call("project_install_packages", {{"projectPath", project}, {"installs", pairs}});
    }
    if (!removals.empty()) {
      json::array names;
      for (const auto& package : removals) names.push_back(json::string(package));
      changes = program.call("project_remove_packages", {{"projectPath", project}, {"names", names}});
    }
    EXPECT_TRUE(changes && changes->ok) << (changes ? changes->error_text() : "ended");
    if (changes && changes->ok) prepared["changesVersion"] = changes->value.at("changes_version");
    return prepared;
  };
  op.run = [](Program& program, const Prepared& prepared) {
    return program.call("project_apply_pending_changes",
                        {{"projectPath", project_path(program)}, {"changesVersion", prepared.at("changesVersion")}});
  };
  op.open_next = open_project;
  op.also_kill_before = is_swap;
  op.logged = expect_change_logged;
  op.watched = {kProjectFolder};
  return op;
}

}  // namespace

Operation install() { return package_change("an install", {{"com.example.tools", "1.0.0"}}, {}); }
Operation upgrade() { return package_change("an upgrade", {{"com.example.base", "1.1.0"}}, {}); }
Operation removal() { return package_change("a removal", {}, {"com.example.extra"}); }
Operation several() {
  return package_change("several changes at once", {{"com.example.tools", "1.0.0"}, {"com.example.base", "1.1.0"}}, {});
}

TEST(KillAnywhere, InstallingAPackage) { run_kill_test(install()); }
TEST(KillAnywhere, UpgradingAPackage) { run_kill_test(upgrade()); }
TEST(KillAnywhere, RemovingAPackage) { run_kill_test(removal()); }
TEST(KillAnywhere, SeveralPackageChangesAtOnce) { run_kill_test(several()); }

TEST(FullDiskCrash, InstallingAPackage) { run_full_disk_test(install()); }
TEST(FullDiskCrash, UpgradingAPackage) { run_full_disk_test(upgrade()); }
TEST(FullDiskCrash, RemovingAPackage) { run_full_disk_test(removal()); }
TEST(FullDiskCrash, SeveralPackageChangesAtOnce) { run_full_disk_test(several()); }

}  // namespace quelb::kill_anywhere
