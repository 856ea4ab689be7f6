/*
 * Checks what add_package decides: which versions are installed, which ranges are recorded, which
 * conflicts are reported and when it fails. One table varies the versions offered for a single
 * dependency and looks at the one chosen. The project scenarios go through run(), which sets up a
 * project with its manifest and unlocked folders, adds the requested packages and compares
 * changes, conflicts and error. The last test works on PackageResolutionContext alone, without
 * project or collection.
 */
#include "core/unity_project/package_resolution.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "core/unity_project/add_package.hpp"
#include "core/unity_project/tests/project_fixture.hpp"

namespace brumo_vpm::unity_project {
namespace {

using testing::CollectionBuilder;
using testing::Pkg;
using testing::ProjectDir;

// Takes a copy and returns it flagged, so that a row can mark a version as yanked in place without
// spelling out the fields before that flag.
Pkg yanked(Pkg p) {
  p.yanked = true;
  return p;
}

// A release requirer gets a release for the project's editor, then a release for another editor,
// and a prerelease only where the range names one or the run allows them. A prerelease requirer
// tries a prerelease before a release for another editor. Yanked versions are no last resort: with
// nothing else offered, the dependency is reported as not found.
TEST(PackageResolution, VersionSelectionOfADependency) {
  struct Row {
    std::string_view what;
    std::vector<Pkg> offered;  // versions of "d"
    std::string requirer;      // the version of "r"
    std::string range;         // what r asks of d
    bool allow_prerelease;
    std::string chosen;  // the version of d, or the error
  };
  // In ">=1.1.0-beta <2.0.0" the second comparator names no prerelease, so 1.1.0-beta is refused,
  // and 1.0.0 lies below the range: nothing is left and the add fails. With requirer 2.0.0-beta
  // the same offer succeeds. The 2022.3 versions suit the test project's editor, the 2023.1 ones
  // do not.
  const Row rows[] = {
      {"a release before a prerelease", {{"d", "1.0.0"}, {"d", "1.1.0-beta"}}, "1.0.0", "^1.0.0", false, "1.0.0"},
      {"a run that allows prereleases takes the highest",
       {{"d", "1.0.0"}, {"d", "1.1.0-beta"}},
       "1.0.0",
       "^1.0.0",
       true,
       "1.1.0-beta"},
      {"a prerelease requirer still prefers a release",
       {{"d", "1.0.0"}, {"d", "1.1.0-beta"}},
       "2.0.0-beta",
       "^1.0.0",
       false,
       "1.0.0"},
      {"a range naming a prerelease admits one",
       {{"d", "1.0.0"}, {"d", "1.1.0-beta"}},
       "1.0.0",
       ">=1.1.0-beta",
       false,
       "1.1.0-beta"},
      {"unless another comparator of its set names none",
       {{"d", "1.0.0"}, {"d", "1.1.0-beta"}},
       "1.0.0",
       ">=1.1.0-beta <2.0.0",
       false,
       "Following dependencies are not found: d@>=1.1.0-beta <2.0.0"},
      {"a prerelease requirer takes any prerelease then",
       {{"d", "1.0.0"}, {"d", "1.1.0-beta"}},
       "2.0.0-beta",
       ">=1.1.0-beta <2.0.0",
       false,
       "1.1.0-beta"},
      {"a version for the project's editor first",
       {{"d", "1.0.0", {}, "2022.3"}, {"d", "2.0.0", {}, "2023.1"}},
       "1.0.0",
       ">=1.0.0",
       false,
       "1.0.0"},
      {"a version for another editor when nothing else fits",
       {{"d", "1.0.0", {}, "2022.3"}, {"d", "2.0.0", {}, "2023.1"}},
       "1.0.0",
       ">=2.0.0",
       false,
       "2.0.0 unity"},
      {"a prerelease requirer takes a prerelease before another editor",
       {{"d", "1.0.0", {}, "2023.1"}, {"d", "1.1.0-beta"}},
       "2.0.0-beta",
       "^1.0.0",
       false,
       "1.1.0-beta"},
      {"a release requirer takes another editor before a prerelease",
       {{"d", "1.0.0", {}, "2023.1"}, {"d", "1.1.0-beta"}},
       "1.0.0",
       "^1.0.0",
       false,
       "1.0.0 unity"},
      {"yanked versions are passed over", {{"d", "1.0.0"}, yanked({"d", "1.1.0"})}, "1.0.0", "^1.0.0", false, "1.0.0"},
      {"only yanked versions",
       {yanked({"d", "1.1.0"})},
       "1.0.0",
       "^1.0.0",
       false,
       "Following dependencies are not found: d@^1.0.0"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    CollectionBuilder builder;
    auto offered = row.offered;
    // Only r is requested, so d enters the result through r's dependency alone.
    offered.push_back({"r", row.requirer, {{"d", row.range}}});
    builder.repo("r", offered);
    auto collection = builder.load();
    // A fresh project for each row, so nothing locked by an earlier one can steer the choice.
    ProjectDir dir;
    auto project = dir.load();
    auto changes = project.add_package(collection, std::vector{testing::find(collection, "r", row.requirer)},
                                       AddPackageOperation::AddDependency, row.allow_prerelease);
    if (!changes) {
      EXPECT_EQ(changes.error().to_string(), row.chosen);
      continue;
    }
    std::string chosen = "none";
    if (const auto* change = changes->package_changes.find("d")) {
      // Throws if the change for d is not an install, which fails the test.
      chosen = std::get<InstallChange>(*change).package->json->version.to_string();
    }
    // The chosen version may still be one for another editor; the suffix records that, as in
    // "2.0.0 unity".
    if (const auto* conflict = changes->conflicts.find("d"); conflict && conflict->unity_conflict) chosen += " unity";
    EXPECT_EQ(chosen, row.chosen);
  }
}

struct Case {
  std::string_view what;
  std::vector<Pkg> offered;
  std::string manifest;              // Packages/vpm-manifest.json; empty for none
  std::vector<Pkg> unlocked;         // folders under Packages, named after the package
  std::vector<std::string> request;  // added as dependencies, "name@version"
  // One text per package: "to locked" gives the version that gets locked, "range" the requirement
  // recorded for a requested package. A package pulled in only as a dependency has no range, as in
  // "c: install 1.0.0 to locked".
  std::vector<std::string> changes;
  // Each names the package, then who objects: "c: packages b;" means b's requirement on c is not
  // met, and an empty name in quotes is the project's own range.
  std::vector<std::string> conflicts;
  std::string error;
};

void run(const Case& c) {
  SCOPED_TRACE(c.what);
  testing::ProjectScenario scenario(c.offered, c.manifest, c.unlocked);
  // Refers into scenario, which therefore has to live until the outcome has been compared.
  const auto& collection = scenario.collection;
  auto changes = scenario.dir.load().add_package(collection, testing::packages_of(collection, c.request),
                                                 AddPackageOperation::AddDependency, false);
  testing::expect_outcome(changes, c.error, c.changes, c.conflicts);
}

TEST(PackageResolution, TheLoop) {
  const Case cases[] = {
      {"a dependency required by two packages ends at the version chosen last",
       {{"a", "1.0.0", {{"c", "^1.0.0"}}}, {"b", "1.0.0", {{"c", "^2.0.0"}}}, {"c", "1.0.0"}, {"c", "2.0.0"}},
       "",
       {},
       {"a@1.0.0", "b@1.0.0"},
       {"a: install 1.0.0 to locked, range 1.0.0", "b: install 1.0.0 to locked, range 1.0.0",
        "c: install 1.0.0 to locked"},
       {"c: packages b;"},
       ""},
      {"a requested version a dependency rules out is replaced",
       {{"a", "1.0.0"}, {"a", "2.0.0"}, {"b", "1.0.0", {{"a", "^2.0.0"}}}},
       "",
       {},
       {"a@1.0.0", "b@1.0.0"},
       {"a: install 2.0.0 to locked, range 1.0.0", "b: install 1.0.0 to locked, range 1.0.0"},
       {},
       ""},
      {"a locked version that still fits stays",
       {{"a", "1.0.0", {{"c", "^1.0.0"}}}, {"c", "1.0.0"}, {"c", "1.1.0"}},
       R"({"dependencies":{},"locked":{"c":{"version":"1.0.0"}}})",
       {},
       {"a@1.0.0"},
       {"a: install 1.0.0 to locked, range 1.0.0"},
       {},
       ""},
      {"a locked version pushed past the project's own range",
       {{"a", "1.0.0", {{"c", "^2.0.0"}}}, {"c", "1.0.0"}, {"c", "2.0.0"}},
       R"({"dependencies":{"c":{"version":"^1.0.0"}},"locked":{"c":{"version":"1.0.0"}}})",
       {},
       {"a@1.0.0"},
       {"a: install 1.0.0 to locked, range 1.0.0", "c: install 2.0.0 to locked"},
       {"c: packages \"\";"},
       ""},
      // The manifest asks for 1.2.0 and later, the project keeps 1.1.0: the
      // project's requirement is lowered to what is locked.
      {"a bare dependency above the locked version",
       {{"a", "1.0.0", {{"c", ">=1.0.0"}}}, {"c", "1.1.0"}, {"c", "1.2.0"}},
       R"({"dependencies":{"c":{"version":"1.2.0"}},"locked":{"c":{"version":"1.1.0"}}})",
       {},
       {"a@1.0.0"},
       {"a: install 1.0.0 to locked, range 1.0.0"},
       {},
       ""},
      {"a package declared legacy after it was chosen is not installed",
       {{"n", "1.0.0", {}, {}, {}, {}, {"o"}}, {"o", "1.0.0"}},
       "",
       {},
       {"n@1.0.0", "o@1.0.0"},
       {"n: install 1.0.0 to locked, range 1.0.0", "o: install, range 1.0.0"},
       {},
       ""},
      {"a package declared legacy first is refused and not followed",
       {{"o", "1.0.0", {{"ghost", "^1.0.0"}}}, {"n", "1.0.0", {}, {}, {}, {}, {"o"}}},
       "",
       {},
       {"o@1.0.0", "n@1.0.0"},
       {"n: install 1.0.0 to locked, range 1.0.0", "o: install, range 1.0.0"},
       {},
       ""},
      // It is never looked up; the version it has is shown as a conflict.
      {"an unlocked package folder provides a dependency whatever its version",
       {{"a", "1.0.0", {{"u", "^5.0.0"}}}},
       "",
       {{"u", "1.0.0"}},
       {"a@1.0.0"},
       {"a: install 1.0.0 to locked, range 1.0.0"},
       {"u: packages a;"},
       ""},
      {"a requested package replaces an unlocked folder of its name",
       {{"u", "2.0.0"}},
       "",
       {{"u", "1.0.0"}},
       {"u@2.0.0"},
       {"u: install 2.0.0 to locked, range 2.0.0"},
       {"u: unlocked u;"},
       ""},
      {"dependency names that are not one folder name are not followed",
       {{"a", "1.0.0", {{"../evil", "^1.0.0"}, {"x/y", "1.0.0"}, {"ok", "^1.0.0"}}},
        {"ok", "1.0.0"},
        {"../evil", "1.0.0"}},
       "",
       {},
       {"a@1.0.0"},
       {"a: install 1.0.0 to locked, range 1.0.0", "ok: install 1.0.0 to locked"},
       {},
       ""},
      {"nothing to add to an empty project", {}, "", {}, {}, {}, {}, ""},
  };
  for (const auto& c : cases) run(c);
}

TEST(PackageResolution, DependencyNamesThatAreNotFolderNamesAreRefusedWithAWarning) {
  // Must exist before run(), so that the warning is logged while the capture is in place.
  base::ScopedLogCapture capture;
  run({"",
       {{"a", "1.0.0", {{"../evil", "^1.0.0"}}}},
       "",
       {},
       {"a@1.0.0"},
       {"a: install 1.0.0 to locked, range 1.0.0"},
       {},
       ""});
  // Packages are folders named after the package, so "../evil" would lead out of Packages. The
  // whole list is compared: a second warning, or the same one twice, would fail.
  EXPECT_EQ(capture.sink().messages(base::LogLevel::Warn, ResolutionState::kLogTarget),
            std::vector<std::string>{"processing package a: dependency ../evil is not a valid package name; ignored"});
}

// A 2 needs B below 2, B 1 needs A below 2, A 1 needs B 2 or later, B 2
// needs A 2 or later: every choice rules the other package's out.
const std::vector<Pkg> kCycle = {{"A", "1.0.0", {{"B", ">=2.0.0"}}},
                                 {"A", "2.0.0", {{"B", "<2.0.0"}}},
                                 {"B", "1.0.0", {{"A", "<2.0.0"}}},
                                 {"B", "2.0.0", {{"A", ">=2.0.0"}}}};
constexpr std::string_view kCycleError =
    "Dependencies cannot be resolved: these packages keep requiring versions of each other that exclude the ones "
    "chosen: A, B";

TEST(PackageResolution, VersionsThatKeepReplacingEachOtherEndWithAnError) {
  // A 2.0.0 brings in B 1.0.0, which wants A 1.0.0, which wants B 2.0.0, which wants A 2.0.0
  // again. The choices come back to where they began, so the resolver has to give up instead of
  // running on.
  run({"", kCycle, "", {}, {"A@2.0.0"}, {}, {}, std::string(kCycleError)});
  // Versions may be replaced several times on the way to an end: here a B
  // that needs nothing ends the chase.
  auto settled = kCycle;
  // A 1.0.0 asks for B 2.0.0 or later and now gets 3.0.0, which has no dependencies, so nothing
  // pushes A back. A ends at 1.0.0 although 2.0.0 was requested.
  settled.push_back({"B", "3.0.0", {}});
  run({"",
       settled,
       "",
       {},
       {"A@2.0.0", "B@3.0.0"},
       {"A: install 1.0.0 to locked, range 2.0.0", "B: install 3.0.0 to locked, range 3.0.0"},
       {},
       ""});
  // Packages that need each other are no error in themselves: here each one's range accepts the
  // version already chosen, so nothing is replaced.
  run({"",
       {{"A", "2.0.0", {{"B", ">=2.0.0"}}}, {"B", "2.0.0", {{"A", ">=2.0.0"}}}},
       "",
       {},
       {"A@2.0.0"},
       {"A: install 2.0.0 to locked, range 2.0.0", "B: install 2.0.0 to locked"},
       {},
       ""});
}

TEST(PackageResolutionContext, RangesOfOneNameAreIntersected) {
  PackageResolutionContext context;
  auto range = [](std::string_view text) { return *version::VersionRange::parse(text); };
  // The result is true for the first range of a name and false when the name was already there and
  // the range was merged into it.
  EXPECT_TRUE(context.add_dependency_range("a", range("^1.0.0")));
  EXPECT_TRUE(context.add_dependency_range("b", range("2.0.0")));
  EXPECT_FALSE(context.add_dependency_range("a", range(">=1.2.0 || 3.x")));
  auto missing = context.missing_dependencies();
  ASSERT_EQ(missing.size(), 2u);
  // Both alternatives of the second range are combined with ^1.0.0. No version satisfies ^1.0.0
  // and 3.x together, yet that alternative is kept as written.
  EXPECT_EQ(missing[0].to_string(), "a@^1.0.0 >=1.2.0 || ^1.0.0 3.x");
  EXPECT_EQ(missing[1].to_string(), "b@2.0.0");
}

}  // namespace
}  // namespace brumo_vpm::unity_project
