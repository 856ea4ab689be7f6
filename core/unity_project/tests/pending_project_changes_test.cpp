/*
 * Checks how a builder of project changes records installs, dependency ranges, removals and
 * conflicts, and what its two ways of finishing add to them. Each case calls the recording
 * methods, which can refuse a step at once, then consumes the builder through build() or
 * build_no_resolve() and compares the changes as sorted text lines. build() takes a loaded project
 * and also looks for unused packages and Unity conflicts, while build_no_resolve() accepts ranges
 * and conflicts but fails once a package is installed or removed. The fixture supplies the package
 * collection, an empty project folder and a log capture whose messages some cases compare.
 */
#include "core/unity_project/pending_project_changes.hpp"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "core/unity_project/tests/project_fixture.hpp"

namespace brumo_vpm::unity_project {
namespace {

using testing::CollectionBuilder;
using testing::describe;
using testing::Pkg;
using testing::ProjectDir;

using testing::range;

class PendingChangesTest : public ::testing::Test {
 protected:
  PendingChangesTest() {
    // Both versions of p let a second install be told from the first. The two versions of a need
    // different packages, so an upgrade can leave b behind. Only "old" names a Unity version,
    // which makes it the one package that can clash with the editor.
    packages.repo("r", {{"p", "1.0.0"},
                        {"p", "2.0.0"},
                        {"a", "1.0.0", {{"b", "1.0.0"}}},
                        {"a", "2.0.0", {{"c", "1.0.0"}}},
                        {"c", "1.0.0"},
                        {"old", "3.4.0", {}, "2019.4"},
                        {"com.ziruro.worlds", "3.4.0"}});
    collection = packages.load();
    // The capture already exists while the collection loads, so whatever loading logged is dropped
    // here. Without this, the cases that compare log messages by position or expect none could see
    // messages from the setup.
    capture.sink().clear();
  }
  // Ask only for versions listed in the constructor: the helper dereferences its search result
  // even after reporting a miss.
  environment::PackageInfo pkg(std::string_view name, std::string_view version) {
    return testing::find(collection, name, version);
  }

  CollectionBuilder packages;
  environment::PackageCollection collection;
  ProjectDir project;
  base::ScopedLogCapture capture;
};

// A step that contradicts an earlier one must fail when it is recorded, not later at build time.
// Each row lists steps for one package and expects either the final change or the exact error
// text.
TEST_F(PendingChangesTest, RecordingRules) {
  using Steps = std::function<ChangeResult<void>(PendingProjectChangesBuilder&)>;
  struct Row {
    std::string_view what;
    // Stops at the first failing step and returns its error, so a failure earlier than intended
    // shows up as a wrong message.
    Steps steps;
    std::vector<std::string> changes;  // when the steps succeed
    std::string_view error;            // when they fail
  };
  // The rows capture these by reference, so they have to outlive the table.
  auto p1 = pkg("p", "1.0.0");
  auto p2 = pkg("p", "2.0.0");
  // Range and install merge into one change in either order, and replacing swaps only the package:
  // 1.0.0 becomes 2.0.0 while the range stays 1.0.0. A plain second install is refused instead.
  const Row rows[] = {
      {"a range, then the package",
       [&](auto& b) {
         if (auto r = b.add_to_dependencies("p", range("1.0.0")); !r) return r;
         return b.install_to_locked(p1);
       },
       {"p: install 1.0.0 to locked, range 1.0.0"},
       ""},
      {"the package, then a range",
       [&](auto& b) {
         if (auto r = b.install_to_locked(p1); !r) return r;
         return b.add_to_dependencies("p", range("^1"));
       },
       {"p: install 1.0.0 to locked, range ^1"},
       ""},
      {"already locked keeps the range",
       [&](auto& b) {
         if (auto r = b.add_to_dependencies("p", range("2.0.0")); !r) return r;
         return b.install_already_locked(p2);
       },
       {"p: install 2.0.0 existing, range 2.0.0"},
       ""},
      {"replacing keeps the range",
       [&](auto& b) {
         if (auto r = b.add_to_dependencies("p", range("1.0.0")); !r) return r;
         if (auto r = b.install_to_locked(p1); !r) return r;
         return b.install_to_locked_replacing(p2);
       },
       {"p: install 2.0.0 to locked, range 1.0.0"},
       ""},
      {"a second install",
       [&](auto& b) {
         if (auto r = b.install_to_locked(p1); !r) return r;
         return b.install_already_locked(p2);
       },
       {},
       "INTERNAL ERROR: already install: p (1.0.0 (to locked) => 2.0.0 (existing))"},
      {"a second range",
       [&](auto& b) {
         if (auto r = b.add_to_dependencies("p", range("1.0.0")); !r) return r;
         return b.add_to_dependencies("p", range("2.0.0"));
       },
       {},
       "INTERNAL ERROR: already add_to_dependencies: p"},
      {"a range for a removed package",
       [&](auto& b) {
         if (auto r = b.remove("p", RemoveReason::Requested); !r) return r;
         return b.add_to_dependencies("p", range("1.0.0"));
       },
       {},
       "INTERNAL ERROR: add_to_dependencies for removed: p"},
      {"installing a removed package",
       [&](auto& b) {
         if (auto r = b.remove("p", RemoveReason::Legacy); !r) return r;
         return b.install_to_locked(p1);
       },
       {},
       "INTERNAL ERROR: install for removed: p"},
      // A package declared legacy by another that the same request installs.
      {"removing an installed package",
       [&](auto& b) {
         if (auto r = b.install_to_locked(p1); !r) return r;
         return b.remove("p", RemoveReason::Legacy);
       },
       {},
       "INTERNAL ERROR: remove for installed: p"},
      {"removing a package whose range changes",
       [&](auto& b) {
         // A range alone already counts as an install change, so the removal is refused with the
         // same message as for an installed package.
         if (auto r = b.add_to_dependencies("p", range("1.0.0")); !r) return r;
         return b.remove("p", RemoveReason::Requested);
       },
       {},
       "INTERNAL ERROR: remove for installed: p"},
      {"removing twice for one reason",
       [&](auto& b) {
         if (auto r = b.remove("p", RemoveReason::Legacy); !r) return r;
         // Repeating a removal with the same reason succeeds and leaves a single change; only a
         // different reason is an error.
         return b.remove("p", RemoveReason::Legacy);
       },
       {"p: remove Legacy"},
       ""},
      {"removing for another reason",
       [&](auto& b) {
         if (auto r = b.remove("p", RemoveReason::Legacy); !r) return r;
         return b.remove("p", RemoveReason::Unused);
       },
       {},
       "INTERNAL ERROR: already remove: p"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Building consumes the builder, so each row needs its own.
    PendingProjectChangesBuilder builder;
    auto done = row.steps(builder);
    if (!row.error.empty()) {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().message, row.error);
      continue;
    }
    ASSERT_TRUE(done) << done.error().message;
    // The project has no manifest, so a recorded removal of p comes through although p isn't in
    // the project, and no unused packages are added.
    auto built = std::move(builder).build(project.load());
    ASSERT_TRUE(built) << built.error().message;
    EXPECT_EQ(describe(built->package_changes), row.changes);
  }
}

TEST_F(PendingChangesTest, BuildWithoutResolving) {
  PendingProjectChangesBuilder ranges;
  ASSERT_TRUE(ranges.add_to_dependencies("p", range("2.0.0")));
  // Has to be read before the build, which moves the builder away. A name without a recorded range
  // gives null.
  EXPECT_EQ(ranges.new_dependency_range("p")->to_string(), "2.0.0");
  EXPECT_EQ(ranges.new_dependency_range("q"), nullptr);
  ranges.add_conflict("p", "x");
  auto built = std::move(ranges).build_no_resolve();
  ASSERT_TRUE(built);
  EXPECT_EQ(describe(built->package_changes), std::vector<std::string>{"p: install, range 2.0.0"});
  EXPECT_EQ(built->conflicts.find("p")->packages, std::vector<std::string>{"x"});
  // Finishing this way logs nothing, unlike build(), which reports its steps even with no changes.
  EXPECT_TRUE(capture.sink().entries().empty());

  PendingProjectChangesBuilder removal;
  // Recording the removal succeeds; the refusal comes only from build_no_resolve(). The install
  // below behaves the same way.
  ASSERT_TRUE(removal.remove("p", RemoveReason::Requested));
  EXPECT_EQ(std::move(removal).build_no_resolve().error().message, "INTERNAL ERROR: remove requires resolve");
  PendingProjectChangesBuilder install;
  ASSERT_TRUE(install.install_to_locked(pkg("p", "1.0.0")));
  EXPECT_EQ(std::move(install).build_no_resolve().error().message, "INTERNAL ERROR: install package requires resolve");
}

// Conflicts of different kinds for one package gather in a single entry, in the order added, and
// need no recorded change for that package.
TEST_F(PendingChangesTest, ConflictsCollectPerPackage) {
  PendingProjectChangesBuilder builder;
  builder.add_conflict("p", "x");
  const std::vector<std::string> more{"y", "z"};
  builder.add_conflicts("p", more);
  builder.add_unlocked_conflict("p", "p-folder");
  builder.add_unity_conflict("q");
  auto built = std::move(builder).build_no_resolve();
  ASSERT_TRUE(built);
  const auto* p = built->conflicts.find("p");
  EXPECT_EQ(p->packages, (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(p->unlocked_names, std::vector<std::string>{"p-folder"});
  EXPECT_FALSE(p->unity_conflict);
  EXPECT_TRUE(built->conflicts.find("q")->unity_conflict);
}

TEST_F(PendingChangesTest, EmptyBuildLogsEachStep) {
  auto built = PendingProjectChangesBuilder().build(project.load());
  ASSERT_TRUE(built);
  EXPECT_TRUE(built->package_changes.empty());
  EXPECT_TRUE(built->conflicts.empty());
  // Compares the whole list, so a new, missing or reordered debug message in build() fails here.
  EXPECT_EQ(capture.sink().messages(base::LogLevel::Debug),
            (std::vector<std::string>{"checking for unity compatibility", "Finding unused packages",
                                      "removable packages: {}", "Collecting legacy assets",
                                      "There are no legacy assets", "Building PendingProjectChanges finished!"}));
}

// Removing or upgrading a package makes what it needed a candidate for removal, unless something
// that stays still needs it.
TEST_F(PendingChangesTest, UnusedPackages) {
  using Steps = std::function<ChangeResult<void>(PendingProjectChangesBuilder&)>;
  struct Row {
    std::string_view what;
    std::string vpm;
    std::vector<Pkg> unlocked;
    Steps steps;
    std::vector<std::string> changes;
  };
  // a 1.0.0 needs b; b needs d; e is locked and reached by nothing.
  const std::string_view locked =
      R"("a":{"version":"1.0.0","dependencies":{"b":"1.0.0"}},"b":{"version":"1.0.0","dependencies":{"d":"1.0.0"}},)"
      R"("d":{"version":"1.0.0"},"e":{"version":"1.0.0"})";
  // Doubled braces come out as single ones, so an empty argument gives "dependencies":{} beside
  // the same four locked packages.
  auto vpm = [&](std::string_view dependencies) {
    return fmt::format(R"({{"dependencies":{{{}}},"locked":{{{}}}}})", dependencies, locked);
  };
  // The search starts from removed or replaced packages, so e stays in each row, and the last row
  // removes nothing although no dependency names a, b, d or e. Removing b while a stays keeps d,
  // since the path a, b, d still counts. The upgrade to a 2.0.0 drops b and d but doesn't add c,
  // as the builder installs only what it is told to.
  const Row rows[] = {
      {"removing a takes what only it needed",
       vpm(R"("a":{"version":"1.0.0"})"),
       {},
       [](auto& b) { return b.remove("a", RemoveReason::Requested); },
       {"a: remove Requested", "b: remove Unused", "d: remove Unused"}},
      {"a dependency the project names itself stays",
       vpm(R"("a":{"version":"1.0.0"},"b":{"version":"1.0.0"})"),
       {},
       [](auto& b) { return b.remove("a", RemoveReason::Requested); },
       {"a: remove Requested"}},
      {"a dependency of an unlocked folder stays",
       vpm(""),
       {{"loose", "1.0.0", {{"d", "1.0.0"}}}},
       [](auto& b) { return b.remove("a", RemoveReason::Requested); },
       {"a: remove Requested", "b: remove Unused"}},
      {"an upgrade drops what the old version needed",
       vpm(R"("a":{"version":"1.0.0"})"),
       {},
       [&](auto& b) { return b.install_to_locked(pkg("a", "2.0.0")); },
       {"a: install 2.0.0 to locked", "b: remove Unused", "d: remove Unused"}},
      {"a removed package a kept one needs keeps its own dependencies",
       vpm(R"("a":{"version":"1.0.0"})"),
       {},
       [](auto& b) { return b.remove("b", RemoveReason::Requested); },
       {"b: remove Requested"}},
      {"an earlier removal keeps its reason",
       vpm(""),
       {},
       [](auto& b) -> ChangeResult<void> {
         if (auto r = b.remove("a", RemoveReason::Requested); !r) return r;
         // b is also reached from a as unused, yet its recorded Legacy reason must survive, and d
         // behind it must still be found.
         return b.remove("b", RemoveReason::Legacy);
       },
       {"a: remove Requested", "b: remove Legacy", "d: remove Unused"}},
      {"nothing removed or locked anew",
       vpm(""),
       {},
       [&](auto& b) { return b.install_already_locked(pkg("p", "1.0.0")); },
       {"p: install 1.0.0 existing"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // A new folder per row keeps one row's unlocked packages from holding on to dependencies in
    // the next.
    ProjectDir fresh;
    fresh.write("Packages/vpm-manifest.json", row.vpm);
    // These folders aren't in the manifest's locked list, which is what makes them unlocked.
    for (const auto& unlocked : row.unlocked) fresh.package(unlocked.name, unlocked);
    PendingProjectChangesBuilder builder;
    ASSERT_TRUE(row.steps(builder));
    auto built = std::move(builder).build(fresh.load());
    ASSERT_TRUE(built) << built.error().message;
    EXPECT_EQ(describe(built->package_changes), row.changes);
  }
  // The log isn't cleared between rows, so index 2 is the third debug message of the first row's
  // build. Removing a there makes a itself, b and d removable. A row placed in front would change
  // this text.
  EXPECT_EQ(capture.sink().messages(base::LogLevel::Debug)[2], R"(removable packages: {"a", "b", "d"})");
}

TEST_F(PendingChangesTest, UnityConflictsOnlyForNewlyLockedVersions) {
  // Replaces the fixture's 2022.3 editor before the project is loaded. 2018.4 is older than the
  // 2019.4 that "old" asks for.
  project.write("ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2018.4.0f1\n");
  PendingProjectChangesBuilder builder;
  ASSERT_TRUE(builder.install_to_locked(pkg("old", "3.4.0")));
  ASSERT_TRUE(builder.install_already_locked(pkg("com.ziruro.worlds", "3.4.0")));
  ASSERT_TRUE(builder.install_to_locked(pkg("p", "1.0.0")));
  auto built = std::move(builder).build(project.load());
  ASSERT_TRUE(built);
  ASSERT_EQ(built->conflicts.size(), 1u);
  EXPECT_TRUE(built->conflicts.find("old")->unity_conflict);
  // A Unity conflict is reported beside the changes and doesn't drop any: all three installs
  // remain.
  EXPECT_EQ(describe(built->package_changes).size(), 3u);
}

}  // namespace
}  // namespace brumo_vpm::unity_project
