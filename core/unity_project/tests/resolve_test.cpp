/*
 * Runs the resolver on whole projects written to disk and compares the planned changes, conflicts
 * and error text. In the first test a row gives the packages on offer, the manifest and the
 * unlocked folders; a scenario is built from them, loaded and resolved against its collection. The
 * second test asks a loaded project whether it needs resolving at all, and checks the message
 * logged with the answer. Both are tables, so a new rule is mostly a new row.
 */
#include "core/unity_project/resolve.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "core/unity_project/tests/project_fixture.hpp"

namespace brumo_vpm::unity_project {
namespace {

using testing::Pkg;
using testing::ProjectDir;

// Input first, then the expected outcome. A row expects either an error or a plan; an error row
// lists no changes or conflicts.
struct ResolveCase {
  std::string_view what;
  std::vector<Pkg> offered;
  std::string manifest;       // Packages/vpm-manifest.json
  std::vector<Pkg> unlocked;  // folders under Packages, named after the package
  // A change reads "x: install 1.2.0 to locked, range 1.2.0". "existing" marks a package that was
  // locked before, "to locked" one that gets newly locked, and "range" appears when the project's
  // own dependency entry is rewritten too.
  std::vector<std::string> changes;
  // "z: unity;" means z is installed although it wants another editor.
  std::vector<std::string> conflicts;
  // The error; several texts when the order of the file system's folder
  // listing decides which one.
  std::vector<std::string> errors;
};

// Locked packages are handled first, at their exact version, then the project's dependencies, then
// what unlocked packages ask for. Later steps do not look up a name that an earlier one provides:
// u asks for l ^9.0.0, yet the locked l 1.0.0 is kept.
TEST(Resolve, Projects) {
  // A yanked version that is already locked must still install, so y is offered as yanked and
  // locked in the first row.
  Pkg yanked{"y", "1.0.0"};
  yanked.yanked = true;
  // In the row about the newest version, ^1.0.0 admits x 1.0.0 and 1.2.0 but not 2.0.0. So 1.2.0
  // is taken, and its need for y ^1.0.0 brings in y 1.0.0. In the row where versions replace each
  // other, A 2.0.0 needs B below 2.0.0, B 1.0.0 needs A below 2.0.0, A 1.0.0 needs B 2.0.0, and
  // that needs A 2.0.0 again, so resolving has to stop with an error.
  const ResolveCase cases[] = {
      {"locked packages are installed again, nothing else changes",
       {{"a", "1.0.0", {{"b", "^1.0.0"}}}, {"b", "1.0.0"}, {"b", "1.1.0"}, yanked},
       R"({"dependencies":{"a":{"version":"1.0.0"}},"locked":{"a":{"version":"1.0.0","dependencies":{"b":"^1.0.0"}},)"
       R"("b":{"version":"1.0.0"},"y":{"version":"1.0.0"}}})",
       {},
       {"a: install 1.0.0 existing", "b: install 1.0.0 existing", "y: install 1.0.0 existing"},
       {},
       {}},
      {"a locked version nobody offers is missing exactly",
       {{"a", "1.1.0"}},
       R"({"dependencies":{},"locked":{"a":{"version":"1.0.0"},"q":{"version":"2.0.0-rc.1"}}})",
       {},
       {},
       {},
       {"Following dependencies are not found: a@=1.0.0, q@=2.0.0-rc.1"}},
      {"a dependency that is not locked gets its newest version and becomes that version",
       {{"x", "1.0.0"}, {"x", "1.2.0", {{"y", "^1.0.0"}}}, {"x", "2.0.0"}, {"y", "1.0.0"}},
       R"({"dependencies":{"x":{"version":"^1.0.0"}},"locked":{}})",
       {},
       {"x: install 1.2.0 to locked, range 1.2.0", "y: install 1.0.0 to locked"},
       {},
       {}},
      {"a dependency naming a prerelease may get one",
       {{"x", "1.0.0"}, {"x", "1.1.0-beta"}},
       R"({"dependencies":{"x":{"version":">=1.0.0-beta"}},"locked":{}})",
       {},
       {"x: install 1.1.0-beta to locked, range 1.1.0-beta"},
       {},
       {}},
      {"a prerelease the project asks for lets what it needs be a prerelease too",
       {{"p", "1.0.0"}, {"p", "1.1.0-beta.2", {{"q", "^1.0.0"}}}, {"q", "1.0.0"}, {"q", "1.1.0-rc.1"}},
       R"({"dependencies":{"p":{"version":"^1.0.0-beta"}},"locked":{}})",
       {},
       {"p: install 1.1.0-beta.2 to locked, range 1.1.0-beta.2", "q: install 1.1.0-rc.1 to locked"},
       {},
       {}},
      {"so does a prerelease an unlocked package asks for",
       {{"p", "1.0.0"}, {"p", "1.1.0-beta.2", {{"q", "^1.0.0"}}}, {"q", "1.0.0"}, {"q", "1.1.0-rc.1"}},
       "",
       {{"u", "1.0.0", {{"p", ">=1.1.0-beta"}}}},
       {"p: install 1.1.0-beta.2 to locked", "q: install 1.1.0-rc.1 to locked"},
       {},
       {}},
      {"a dependency of the project never gets a version for another editor",
       {{"x", "1.0.0", {}, "2023.1"}},
       R"({"dependencies":{"x":{"version":"1.0.0"}},"locked":{}})",
       {},
       {},
       {},
       {"Following dependencies are not found: x@>=1.0.0"}},
      {"what it needs does, flagged",
       {{"w", "1.0.0", {{"z", ">=1.0.0"}}}, {"z", "1.0.0", {}, "2023.1"}},
       R"({"dependencies":{"w":{"version":"^1.0.0"}},"locked":{}})",
       {},
       {"w: install 1.0.0 to locked, range 1.0.0", "z: install 1.0.0 to locked"},
       {"z: unity;"},
       {}},
      {"unlocked packages get the newest version all of them accept",
       {{"z", "1.0.0"}, {"z", "1.4.0"}, {"z", "1.6.0"}},
       "",
       {{"u1", "1.0.0", {{"z", ">=1.0.0"}}}, {"u2", "1.0.0", {{"z", "<1.5.0"}}}},
       {"z: install 1.4.0 to locked"},
       {},
       {}},
      {"or the ranges of all of them are missing",
       {{"z", "1.6.0"}},
       "",
       {{"u1", "1.0.0", {{"z", ">=1.0.0"}}}, {"u2", "1.0.0", {{"z", "<1.5.0"}}}},
       {},
       {},
       {"Following dependencies are not found: z@>=1.0.0 <1.5.0",
        "Following dependencies are not found: z@<1.5.0 >=1.0.0"}},
      {"what the project, the first pass or another unlocked package provides is not looked up",
       {{"x", "1.0.0"}, {"l", "1.0.0"}},
       R"({"dependencies":{"x":{"version":"^1.0.0"}},"locked":{"l":{"version":"1.0.0"}}})",
       {{"u", "1.0.0", {{"x", "^1.0.0"}, {"l", "^9.0.0"}, {"v", "^9.0.0"}, {"../up", "1.0.0"}}}, {"v", "1.0.0"}},
       {"l: install 1.0.0 existing", "x: install 1.0.0 to locked, range 1.0.0"},
       {},
       {}},
      {"versions that keep replacing each other",
       {{"A", "1.0.0", {{"B", ">=2.0.0"}}},
        {"A", "2.0.0", {{"B", "<2.0.0"}}},
        {"B", "1.0.0", {{"A", "<2.0.0"}}},
        {"B", "2.0.0", {{"A", ">=2.0.0"}}}},
       R"({"dependencies":{"A":{"version":"2.0.0"}},"locked":{}})",
       {},
       {},
       {},
       {"Dependencies cannot be resolved: these packages keep requiring versions of each other that exclude the ones "
        "chosen: A, B"}},
      {"an empty project", {}, "", {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::ProjectScenario scenario(c.offered, c.manifest, c.unlocked);
    testing::expect_outcome(scenario.dir.load().resolve(scenario.collection), c.errors, c.changes, c.conflicts);
  }
}

// Resolving is needed when a locked package is absent or has another version, or when a dependency
// has no provider. An unlocked package provides its name at whatever version, as d 0.1.0 does for
// 1.0.0, and an installed package also stands in for the names in its legacyPackages.
TEST(Resolve, ShouldResolve) {
  struct Row {
    std::string_view what;
    std::string manifest;
    std::vector<std::pair<std::string, std::string>> folders;  // folder name, package.json
    bool should;
    // The exact Info message; empty means that nothing may be logged at that level, which is also
    // the case for some rows that need resolving.
    std::string info;
  };
  // Takes the inside of both objects. fmt prints a doubled brace as a single one, so the middle
  // pair of each "{{{}}}" is the placeholder.
  auto locked = [](std::string_view dependencies, std::string_view locked) {
    return fmt::format(R"({{"dependencies":{{{}}},"locked":{{{}}}}})", dependencies, locked);
  };
  const Row rows[] = {
      {"nothing at all", "", {}, false, ""},
      {"a locked package without its folder",
       locked("", R"("p":{"version":"1.0.0"})"),
       {},
       true,
       "Package p is not installed"},
      {"build metadata does not count",
       locked("", R"("p":{"version":"1.2.0"})"),
       {{"p", R"({"name":"p","version":"1.2.0+build.5"})"}},
       false,
       ""},
      {"a prerelease does",
       locked("", R"("p":{"version":"1.2.0"})"),
       {{"p", R"({"name":"p","version":"1.2.0-beta.1"})"}},
       true,
       "Package p is installed with version 1.2.0-beta.1 but locked to 1.2.0"},
      {"a dependency an unlocked package provides",
       locked(R"("d":{"version":"1.0.0"})", ""),
       {{"folder", R"({"name":"d","version":"0.1.0"})"}},
       false,
       ""},
      {"a dependency an installed package replaced",
       locked(R"("d":{"version":"1.0.0"})", R"("p":{"version":"1.0.0","dependencies":{"ghost":"^1.0.0"}})"),
       {{"p", R"({"name":"p","version":"1.0.0","legacyPackages":["d"]})"}},
       false,
       ""},
      {"a dependency whose folder has no readable package.json",
       locked(R"("d":{"version":"1.0.0"})", ""),
       {{"d", "{"}},
       true,
       ""},
      {"a dependency of an unlocked package nothing provides",
       "",
       {{"u", R"({"name":"u","version":"1.0.0","vpmDependencies":{"m":"^1.0.0"}})"}},
       true,
       ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // A new folder for the row, so that packages of an earlier row cannot count as installed.
    ProjectDir dir;
    if (!row.manifest.empty()) dir.write("Packages/vpm-manifest.json", row.manifest);
    for (const auto& [folder, json] : row.folders) dir.write("Packages/" + folder + "/package.json", json);
    auto project = dir.load();
    // Starts after the load, so that messages from loading do not mix with those of
    // should_resolve.
    base::ScopedLogCapture capture;
    EXPECT_EQ(project.should_resolve(), row.should);
    const auto info = capture.sink().messages(base::LogLevel::Info);
    EXPECT_EQ(info, row.info.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.info});
  }
}

}  // namespace
}  // namespace brumo_vpm::unity_project
