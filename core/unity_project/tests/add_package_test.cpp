#include "core/unity_project/add_package.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "core/unity_project/tests/project_fixture.hpp"

namespace brumo_vpm::unity_project {
namespace {

using testing::CollectionBuilder;
using testing::describe;
using testing::expect_outcome;
using testing::packages_of;
using testing::ProjectDir;
using Op = AddPackageOperation;
using NameVersions = std::vector<std::pair<std::string, std::string>>;
namespace fs = std::filesystem;

TEST(AddPackage, Operations) {
  struct Row {
    std::string_view what;
    NameVersions dependencies;
    NameVersions locked;
    std::vector<std::string> request;
    Op operation;
    std::vector<std::string> changes;
    std::vector<std::string> conflicts;
    std::string error;
    std::vector<std::string> log;
  };
  const std::vector<std::string> resolved_tail = {"Validation finished", "Resolving dependencies",
                                                  "Resolving finished"};
  auto resolved = [&](std::vector<std::string> validation, std::vector<std::string> after) {
    validation.insert(validation.end(), resolved_tail.begin(), resolved_tail.end());
    validation.insert(validation.end(), after.begin(), after.end());
    validation.push_back("Building changes (finding legacy assets, checking conflicts)");
    validation.push_back("Resolving finished");
    return validation;
  };
  const Row rows[] = {
      {"add a new dependency",
       {},
       {},
       {"p@1.0.0"},
       Op::AddDependency,
       {"p: install 1.0.0 to locked, range 1.0.0"},
       {},
       "",
       resolved({"Validating Package: p", "Adding package p to dependencies",
                 "Adding package p to locked packages at version 1.0.0"},
                {"Installing package p@1.0.0"})},
      {"a newer bare dependency is left as it is",
       {{"p", "2.0.0"}},
       {},
       {"p@1.5.0"},
       Op::AddDependency,
       {"p: install 1.5.0 to locked"},
       {"p: packages \"\";"},
       "",
       resolved({"Validating Package: p", "Adding package p to locked packages at version 1.5.0"},
                {"Installing package p@1.5.0", "package p conflicts with [\"\"]"})},
      {"upgrade changes only the locked version",
       {{"p", "1.0.0"}},
       {{"p", "1.0.0"}},
       {"p@1.2.0"},
       Op::Upgrade,
       {"p: install 1.2.0 to locked"},
       {},
       "",
       resolved({"Validating Package: p", "Adding package p to locked packages at version 1.2.0"},
                {"Installing package p@1.2.0"})},
      {"upgrade to a lower version does nothing",
       {},
       {{"p", "1.5.0"}},
       {"p@1.2.0"},
       Op::Upgrade,
       {},
       {},
       "",
       {"Validating Package: p", "Package p is already locked at newer version than 1.2.0: version 1.5.0",
        "Validation finished", "No new packages to add, returning early"}},
      {"upgrade of a package that is not locked",
       {},
       {},
       {"p@1.2.0"},
       Op::Upgrade,
       {},
       {},
       "Package p is not locked, so it cannot be upgraded",
       {"Validating Package: p"}},
      {"downgrade of a package that is not locked",
       {},
       {},
       {"p@1.2.0"},
       Op::Downgrade,
       {},
       {},
       "Package p is not locked, so it cannot be downgraded",
       {"Validating Package: p"}},
      {"downgrade to a higher version",
       {},
       {{"p", "1.2.0"}},
       {"p@1.5.0"},
       Op::Downgrade,
       {},
       {},
       "Package p is locked, so it cannot be downgraded",
       {"Validating Package: p"}},
      {"downgrade below a bare dependency lowers it",
       {{"p", "1.5.0"}},
       {{"p", "1.5.0"}},
       {"p@1.2.0"},
       Op::Downgrade,
       {"p: install 1.2.0 to locked, range 1.2.0"},
       {},
       "",
       resolved({"Validating Package: p", "Downgrading package p to version 1.2.0 in dependencies",
                 "Adding package p to locked packages at version 1.2.0"},
                {"Installing package p@1.2.0"})},
      {"downgrade within a range keeps it",
       {{"p", "^1.0.0"}},
       {{"p", "1.5.0"}},
       {"p@1.2.0"},
       Op::Downgrade,
       {"p: install 1.2.0 to locked"},
       {},
       "",
       resolved({"Validating Package: p", "Adding package p to locked packages at version 1.2.0"},
                {"Installing package p@1.2.0"})},
      {"auto adds what is not locked",
       {},
       {},
       {"p@2.0.0"},
       Op::Auto,
       {"p: install 2.0.0 to locked, range 2.0.0"},
       {},
       "",
       resolved({"Validating Package: p", "Adding package p to dependencies", "Adding package p to dependencies",
                 "Adding package p to locked packages at version 2.0.0"},
                {"Installing package p@2.0.0"})},
      {"auto downgrades",
       {{"p", "1.5.0"}},
       {{"p", "1.5.0"}},
       {"p@1.2.0"},
       Op::Auto,
       {"p: install 1.2.0 to locked, range 1.2.0"},
       {},
       "",
       resolved({"Validating Package: p", "Downgrading package p to version 1.2.0",
                 "Downgrading package p to version 1.2.0 in dependencies",
                 "Adding package p to locked packages at version 1.2.0"},
                {"Installing package p@1.2.0"})},
      {"auto upgrades",
       {{"p", "1.0.0"}},
       {{"p", "1.0.0"}},
       {"p@1.2.0"},
       Op::Auto,
       {"p: install 1.2.0 to locked"},
       {},
       "",
       resolved({"Validating Package: p", "Upgrading package p to version 1.2.0",
                 "Adding package p to locked packages at version 1.2.0"},
                {"Installing package p@1.2.0"})},
      {"auto reinstalls the locked version",
       {{"p", "1.2.0"}},
       {{"p", "1.2.0"}},
       {"p@1.2.0"},
       Op::Auto,
       {"p: install 1.2.0 to locked"},
       {},
       "",
       resolved({"Validating Package: p", "Reinstalling package p at version 1.2.0"}, {"Installing package p@1.2.0"})},
      // Two versions of one package cannot both go in.
      {"a package requested twice",
       {},
       {},
       {"p@1.0.0", "p@1.2.0"},
       Op::Auto,
       {},
       {},
       "Package p is requested more than once",
       {"Validating Package: p", "Adding package p to dependencies", "Adding package p to dependencies",
        "Adding package p to locked packages at version 1.0.0", "Validating Package: p"}},
  };
  CollectionBuilder builder;
  builder.repo("r", {{"p", "1.0.0"}, {"p", "1.2.0"}, {"p", "1.5.0"}, {"p", "2.0.0"}});
  auto collection = builder.load();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ProjectDir dir;
    dir.vpm(row.dependencies, row.locked);
    auto project = dir.load();
    base::ScopedLogCapture capture;
    auto changes = project.add_package(collection, packages_of(collection, row.request), row.operation, false);
    EXPECT_EQ(capture.sink().messages(base::LogLevel::Debug, add_package::kLogTarget), row.log);
    expect_outcome(changes, row.error, row.changes, row.conflicts);
  }
}

class AddPackageTest : public ::testing::Test {
 protected:
  std::expected<PendingProjectChanges, AddPackageError> add(const std::vector<std::string>& request,
                                                            Op operation = Op::AddDependency) {
    collection = packages.load();
    project.emplace(dir.load());
    capture.sink().clear();
    return project->add_package(collection, packages_of(collection, request), operation, false);
  }

  CollectionBuilder packages;
  environment::PackageCollection collection;
  ProjectDir dir;
  std::optional<UnityProject> project;
  base::ScopedLogCapture capture;
};

TEST_F(AddPackageTest, MissingDependenciesAreAllReportedWithTheirRangesIntersected) {
  packages.repo("r",
                {{"a", "1.0.0", {{"ghost", "^1.0.0"}, {"gone", "2.0.0"}}}, {"b", "1.0.0", {{"ghost", ">=1.2.0"}}}});
  auto changes = add({"a@1.0.0", "b@1.0.0"});
  ASSERT_FALSE(changes);
  // b is taken first: the last requested package comes off the stack first.
  EXPECT_EQ(changes.error().to_string(), "Following dependencies are not found: ghost@>=1.2.0 ^1.0.0, gone@2.0.0");
}

TEST_F(AddPackageTest, UnlockedFoldersInTheWayAreConflicts) {
  packages.repo("r", {{"p", "1.0.0"}});
  dir.package("p", {"p", "0.9.0"});
  dir.package("p-copy", {"p", "0.8.0"});
  dir.write("Packages/other/readme.txt", "");
  auto changes = add({"p@1.0.0"});
  ASSERT_TRUE(changes) << changes.error().to_string();
  EXPECT_EQ(describe(changes->package_changes), std::vector<std::string>{"p: install 1.0.0 to locked, range 1.0.0"});
  EXPECT_EQ(describe(changes->conflicts), std::vector<std::string>{"p: unlocked p, p-copy;"});
}

TEST_F(AddPackageTest, LegacyPackages) {
  packages.repo("r", {{"old", "1.0.0"}, {"new", "1.0.0", {}, {}, {}, {}, {"old"}}});
  dir.vpm({{"old", "1.0.0"}}, {{"old", "1.0.0"}});
  auto changes = add({"new@1.0.0"});
  ASSERT_TRUE(changes) << changes.error().to_string();
  EXPECT_EQ(describe(changes->package_changes),
            (std::vector<std::string>{"new: install 1.0.0 to locked, range 1.0.0", "old: remove Legacy"}));

  // Lowering "old" in the same request contradicts its removal.
  packages.repo("s", {{"old", "0.9.0"}});
  auto lowered = add({"old@0.9.0", "new@1.0.0"}, Op::Auto);
  ASSERT_FALSE(lowered);
  EXPECT_EQ(lowered.error().to_string(),
            "Package old cannot be added: another package declares it as one of its legacy packages");
}

TEST(InstallRequest, ExactVersionsOnly) {
  CollectionBuilder builder;
  builder.repo("r", {{"p", "1.0.0+build.2"}, {"q", "2.0.0"}});
  auto collection = builder.load();
  const auto available = environment::collect_all_packages(collection);
  ProjectDir dir;
  auto request = [&](std::vector<PackageRequest> requests, const fs::path& folder) {
    return request_package_install(folder, requests, available, collection, false);
  };
  auto v = [](std::string_view text) { return *version::Version::parse(text); };

  auto plain = request({{"p", v("1.0.0")}}, dir.path());
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().to_string(), "some packages not found");
  // The project is not even loaded: a folder that is no project gives the same answer.
  auto missing = request({{"q", v("2.0.0")}, {"r", v("1.0.0")}}, dir / "nowhere");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "some packages not found");

  auto exact = request({{"p", v("1.0.0+build.2")}, {"q", v("2.0.0")}}, dir.path());
  ASSERT_TRUE(exact) << exact.error().to_string();
  EXPECT_EQ(describe(exact->package_changes),
            (std::vector<std::string>{"p: install 1.0.0+build.2 to locked, range 1.0.0+build.2",
                                      "q: install 2.0.0 to locked, range 2.0.0"}));
  auto none = request({}, dir.path());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->package_changes.empty());
  EXPECT_TRUE(request({}, dir / "nowhere").error().to_string().starts_with("Error opening ProjectVersion.txt"));
}

}  // namespace
}  // namespace brumo_vpm::unity_project
