/*
 * Checks how requests to remove or reinstall packages turn into pending changes or into an error.
 * The fixture writes a project of five locked packages to disk for each test; a test loads it,
 * makes its requests and looks only at what they return, and nothing is applied. Conflicts and
 * changes are flattened into strings so that a whole result can be compared at once.
 */
#include "core/unity_project/change_requests.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/unity_project/tests/project_fixture.hpp"

namespace brumo_vpm::unity_project {
namespace {

using testing::CollectionBuilder;
using testing::describe;
using testing::Pkg;
using testing::ProjectDir;

// A locked entry with its dependency table, as vpm-manifest.json holds it.
std::string locked(std::string_view name, std::string_view version, std::string_view dependencies = "") {
  // Doubled braces are literal ones, so locked("com.a", "1.0.0") gives
  // "com.a":{"version":"1.0.0","dependencies":{}}. The dependencies text is pasted in as it is and
  // must already be valid JSON members.
  return fmt::format(R"("{}":{{"version":"{}","dependencies":{{{}}}}})", name, version, dependencies);
}

// Gives one line per pair: first the package being removed, then one that still needs it.
std::vector<std::string> conflicts_of(const PendingProjectChanges& changes) {
  std::vector<std::string> lines;
  for (const auto& [name, info] : changes.conflicts) {
    for (const auto& other : info.packages) lines.push_back(name + " <- " + other);
  }
  return lines;
}

class ChangeRequestsTest : public ::testing::Test {
 protected:
  // a is needed by b; c replaces the legacy package d, which e needs.
  ChangeRequestsTest() {
    // That b needs a and e needs d is stated twice, in these lock entries and in the Pkg
    // descriptions below; that c replaces d is stated only in c's description.
    project.write("Packages/vpm-manifest.json", "{\"dependencies\":{},\"locked\":{" + locked("com.a", "1.0.0") + "," +
                                                    locked("com.b", "1.0.0", R"("com.a":"1.0.0")") + "," +
                                                    locked("com.c", "1.0.0") + "," + locked("com.d", "1.0.0") + "," +
                                                    locked("com.e", "1.0.0", R"("com.d":"1.0.0")") + "}}");
    project.package("com.a", Pkg{"com.a", "1.0.0"});
    project.package("com.b", Pkg{"com.b", "1.0.0", {{"com.a", "1.0.0"}}});
    project.package("com.c", Pkg{.name = "com.c", .version = "1.0.0", .legacy_packages = {"com.d"}});
    project.package("com.d", Pkg{"com.d", "1.0.0"});
    project.package("com.e", Pkg{"com.e", "1.0.0", {{"com.d", "1.0.0"}}});
  }

  ProjectDir project;
};

TEST_F(ChangeRequestsTest, RemovalRecordsWhatStillDependsOnTheRemovedPackage) {
  struct Row {
    std::vector<std::string> names;
    std::vector<std::string> conflicts;
  } rows[] = {
      {{"com.a"}, {"com.a <- com.b"}},
      // b goes too: nothing that stays needs a.
      {{"com.a", "com.b"}, {}},
      // c, which stays, replaces d: e is served by it.
      {{"com.d"}, {}},
      // Without c the legacy exemption is gone.
      {{"com.d", "com.c"}, {"com.d <- com.e"}},
  };
  auto loaded = project.load();
  // The rows share one loaded project, so a request that altered it would spoil the rows after it.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.names.front() + (row.names.size() > 1 ? "+" + row.names[1] : ""));
    auto changes = request_package_removal(loaded, row.names);
    // Conflicts do not make the request fail: the removal is still returned, with the conflicts
    // listed beside it.
    ASSERT_TRUE(changes.has_value()) << changes.error().to_string();
    EXPECT_EQ(conflicts_of(*changes), row.conflicts);
    for (const auto& name : row.names) {
      const auto* change = changes->package_changes.find(name);
      ASSERT_NE(change, nullptr) << name;
      ASSERT_TRUE(std::holds_alternative<RemoveChange>(*change));
      EXPECT_EQ(std::get<RemoveChange>(*change).reason, RemoveReason::Requested);
    }
  }
}

TEST_F(ChangeRequestsTest, RemovingNamesThatAreNotLockedListsEachOfThem) {
  auto loaded = project.load();
  // com.a is locked and so stays out of the message, while com.x is listed twice because repeats
  // are not merged; the order is that of the request.
  const std::vector<std::string> names = {"com.x", "com.a", "com.y", "com.x"};
  auto refused = request_package_removal(loaded, names);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "the following packages are not installed: com.x, com.y, com.x");
  auto nothing = request_package_removal(loaded, std::vector<std::string>{});
  ASSERT_TRUE(nothing.has_value());
  EXPECT_TRUE(nothing->package_changes.empty());
}

TEST_F(ChangeRequestsTest, ReinstallTakesTheLockedVersionsFromTheCollection) {
  CollectionBuilder builder;
  // The newer com.a 2.0.0 is there to show that a reinstall keeps to the locked 1.0.0. com.e comes
  // only in another version and com.c not at all, for the last row below.
  builder.repo("repo", {Pkg{"com.a", "1.0.0"}, Pkg{"com.a", "2.0.0"}, Pkg{"com.b", "1.0.0", {{"com.a", "1.0.0"}}},
                        Pkg{"com.e", "2.0.0"}});
  const auto collection = builder.load();
  auto loaded = project.load();

  // com.a is named twice but yields a single change.
  auto changes = request_package_reinstall(loaded, collection, std::vector<std::string>{"com.a", "com.b", "com.a"});
  ASSERT_TRUE(changes.has_value());
  EXPECT_EQ(describe(changes->package_changes),
            (std::vector<std::string>{"com.a: install 1.0.0 existing", "com.b: install 1.0.0 existing"}));

  // A name that is not locked stops the request at once, whereas versions missing from the
  // collection are gathered, so e and c are both reported.
  struct Row {
    std::vector<std::string> names;
    std::string error;
  } rows[] = {
      // The first name that is not locked ends the request; later ones are not looked at.
      {{"com.a", "com.x", "com.y"}, "Package com.x is not installed"},
      {{"com.y", "com.x"}, "Package com.y is not installed"},
      // Only 2.0.0 of e is offered: the locked 1.0.0 is missing.
      {{"com.e", "com.c"}, "Following dependencies are not found: com.e@=1.0.0, com.c@=1.0.0"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.error);
    auto refused = request_package_reinstall(loaded, collection, row.names);
    ASSERT_FALSE(refused.has_value());
    ASSERT_TRUE(std::holds_alternative<ReinstallPackageError>(refused.error()));
    EXPECT_EQ(std::get<ReinstallPackageError>(refused.error()).to_string(), row.error);
  }
}

}  // namespace
}  // namespace brumo_vpm::unity_project
