/*
 * Builds project folders in a temporary directory, walks them with collect_project_files and
 * compares the tree with what was put on disk. The main test keeps the inclusion rules in one
 * table that both creates the entries and states the expected result, once for a copy and once for
 * a backup. The remaining tests cover unusual shapes, the order of children, injected listing
 * errors and a stop. Trees are flattened into a map by relative path where the order of nodes does
 * not matter.
 */
#include "app/project_files/collect_project_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "base/testing/fifo_and_socket.hpp"
#include "base/testing/temp_dir.hpp"
#include "core/io/testing/faulty_environment_io.hpp"

namespace quelb::utils {
namespace {

namespace fs = std::filesystem;
using base::IoErrorKind;

// The entries differ in why they are kept or left out: the tool package is locked and offered, the
// drifted one has another version on disk, and the unoffered one is turned down by the callback
// below.
constexpr std::string_view kLockedManifest =
    R"({"dependencies":{},"locked":{"com.example.tool":{"version":"1.0.0"},"com.Example.Caps":{"version":"1.0.0"},)"
    R"("com.example.drifted":{"version":"1.0.0"},"com.example.unoffered":{"version":"2.0.0"}}})";
// What a backup's caller gets back elsewhere: every locked package but one.
bool offered(std::string_view name, const brumo_vpm::version::Version&) { return name != "com.example.unoffered"; }

// relative path -> absolute path of every node below the root.
std::map<std::string, fs::path> nodes_of(const ProjectFileTree& root) {
  // Two nodes with the same relative path would collapse into one entry here, so the main test
  // also checks count_all.
  std::map<std::string, fs::path> out;
  for_each_below(root, [&](const ProjectFileTree& node) { out[node.relative_path] = node.absolute_path; });
  return out;
}

void make_folder(const base::testing::TempDir& dir, std::string_view relative) {
  // Parents are created as needed and an existing folder is no error, so callers may name folders
  // in any order.
  fs::create_directories(dir / relative);
}

// One folder on disk serves both walks, so a difference between their results can come only from
// the options.
TEST(CollectProjectFilesTest, TheRulesEntryByEntry) {
  base::testing::TempDir dir;
  const fs::path project = dir / "Project";
  struct Row {
    const char* path;     // a trailing "/" makes a folder
    bool in_plain_walk;   // no exclusions (a copy)
    bool in_backup_walk;  // both exclusions (a backup)
  };
  // The rows need a case-sensitive file system, as "Temp/" and "temp" stand side by side. The obj,
  // logs and temp rule applies to folders at the top, so the file "temp" and "Assets/Temp/" stay.
  // "Library/" itself is kept because its parent path is empty; the rule starts with its contents.
  // "Library/Sub/" is then dropped as a folder, so the LastSceneManagerSetup.txt inside it is
  // never reached.
  const std::vector<Row> rows = {
      {"Assets/", true, true},
      {"Assets/a.txt", true, true},
      {"Assets/Temp/", true, true},
      {"Assets/Temp/x.txt", true, true},
      {"Assets/Library/", true, true},
      {"Assets/Library/y.txt", true, true},
      {"Assets/Packages/", true, true},
      {"Assets/Packages/com.example.tool/", true, true},
      {"Assets/.Git/", false, false},
      {"Assets/.git", true, true},
      {"Temp/", false, false},
      {"LOGS/", false, false},
      {"obj/", false, false},
      {"temp", true, true},
      {".git/", false, false},
      {".gitignore", true, true},
      {"Library/", true, true},
      {"Library/LastSceneManagerSetup.txt", true, true},
      {"Library/lastscenemanagersetup.TXT", true, true},
      {"Library/other.asset", true, false},
      {"Library/Sub/", true, false},
      {"Library/Sub/LastSceneManagerSetup.txt", true, false},
      // Only the Library folder itself: a folder whose name merely starts
      // with it is the user's own and is backed up whole.
      {"LibraryOld/", true, true},
      {"LibraryOld/f.txt", true, true},
      {"LibraryOld/Sub/", true, true},
      {"Packages/", true, true},
      {"Packages/manifest.json", true, true},
      {"Packages/vpm-manifest.json", true, true},
      {"Packages/com.example.tool/", true, false},
      {"Packages/com.example.tool/package.json", true, false},
      {"Packages/Com.Example.Tool/", true, false},
      {"Packages/com.example.other/", true, true},
      // Locked, but the folder holds another version than the lock names.
      {"Packages/com.example.drifted/", true, true},
      {"Packages/com.example.drifted/package.json", true, true},
      // Locked, and not to be had elsewhere.
      {"Packages/com.example.unoffered/", true, true},
      {"Packages/com.Example.Caps/", true, true},
      {"ProjectSettings/", true, true},
      {"ProjectSettings/ProjectVersion.txt", true, true},
  };
  for (const auto& row : rows) {
    const std::string_view path = row.path;
    if (path.ends_with('/')) {
      make_folder(dir, "Project/" + std::string(path));
    } else if (path == "Packages/vpm-manifest.json") {
      // The project has to load for the backup rows to hold: when it does not, the walk gets no
      // package names and would keep the locked packages too. That is why the manifests and the
      // version file get real contents while other files get a filler.
      dir.write("Project/" + std::string(path), kLockedManifest);
    } else if (path == "Packages/com.example.drifted/package.json") {
      // The lock names 1.0.0 and the folder holds 1.1.0, so the package is passed over before the
      // callback is asked, although the callback would agree to leave it out.
      dir.write("Project/" + std::string(path), R"({"name":"com.example.drifted","version":"1.1.0"})");
    } else if (path == "Packages/manifest.json") {
      dir.write("Project/" + std::string(path), "{}");
    } else if (path == "ProjectSettings/ProjectVersion.txt") {
      dir.write("Project/" + std::string(path), "m_EditorVersion: 2022.3.22f1\n");
    } else {
      dir.write("Project/" + std::string(path), "content");
    }
  }
  // Never taken, with a Warn line each.
  fs::create_directory_symlink(project / "Assets", project / "AssetsLink");
  // This link points to a regular file and the one above to a folder, so both kinds of target are
  // covered.
  fs::create_symlink(project / "temp", project / "Assets" / "fileLink");
  // The byte FF cannot occur in UTF-8, so this name is invalid wherever it stands.
  dir.write("Project/Assets/bad\xFF.txt", "x");
  base::testing::make_fifo(project / "Assets" / "pipe");
  base::testing::make_unix_socket(project / "Library" / "editor.sock");
  // The excluded folders get contents that no row mentions. A walk that went into one of them
  // would produce extra nodes and fail the counts below.
  for (const auto& folder : {"Temp/", "LOGS/", "obj/", ".git/", "Assets/.Git/"}) {
    dir.write("Project/" + std::string(folder) + "inside.txt", "x");
  }

  for (const bool backup : {false, true}) {
    SCOPED_TRACE(backup ? "backup walk" : "plain walk");
    // Made anew for each pass, so the second comparison does not see the warnings of the first.
    base::ScopedLogCapture capture;
    // Naming the PackageExclusion type gives both branches of the conditional a common type. In
    // the plain walk the function is empty, so the project is not loaded for its package names at
    // all.
    auto tree = collect_project_files(
        project, {.exclude_vpm_package = backup ? PackageExclusion(offered) : nullptr, .exclude_library = backup});
    ASSERT_TRUE(tree) << tree.error().describe();
    EXPECT_EQ(tree->relative_path, "");
    EXPECT_EQ(tree->absolute_path, project);
    const auto nodes = nodes_of(*tree);
    std::size_t expected = 0;
    for (const auto& row : rows) {
      SCOPED_TRACE(row.path);
      const bool wanted = backup ? row.in_backup_walk : row.in_plain_walk;
      // Adds 1 for a wanted row and 0 otherwise, giving the number of nodes this pass should find.
      expected += wanted;
      const auto found = nodes.find(row.path);
      ASSERT_EQ(found != nodes.end(), wanted);
      if (found != nodes.end()) {
        std::string relative = row.path;
        // A path with a trailing slash has an extra empty last element and compares unequal to one
        // without. The walk joins bare names, so the slash has to go first.
        if (relative.ends_with('/')) relative.pop_back();
        EXPECT_EQ(found->second, project / relative);
      }
    }
    // The loop above finds missing rows and unwanted rows; only the total reveals nodes that are
    // in no row.
    EXPECT_EQ(nodes.size(), expected);
    EXPECT_EQ(tree->count_all(), expected);
    // A special file is warned of before the Library rule could leave it out.
    auto warnings = capture.sink().messages(base::LogLevel::Warn);
    // Folders are listed concurrently and a directory has no fixed order, so the warnings arrive
    // in varying order. The expected list is written in sorted order to match, and the invalid
    // byte appears in it as the three bytes of U+FFFD.
    std::sort(warnings.begin(), warnings.end());
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "skipping non-utf8 file name: " + (project / "Assets/bad\xEF\xBF\xBD.txt").string(),
                            "skipping special file: " + (project / "Assets/pipe").string(),
                            "skipping special file: " + (project / "Library/editor.sock").string(),
                            "skipping symlink: " + (project / "Assets/fileLink").string(),
                            "skipping symlink: " + (project / "AssetsLink").string(),
                        }));
  }
}

TEST(CollectProjectFilesTest, EdgeCasesOfTheWalk) {
  base::testing::TempDir dir;
  // An empty project.
  make_folder(dir, "Empty");
  auto empty = collect_project_files(dir / "Empty", {});
  ASSERT_TRUE(empty);
  // The root is returned even when nothing lies below it, and it does not count itself.
  EXPECT_TRUE(empty->children.empty());
  EXPECT_EQ(empty->count_all(), 0u);

  // A project that does not load excludes no package folder.
  dir.write("Broken/Packages/vpm-manifest.json", "not json");
  make_folder(dir, "Broken/Packages/com.example.tool");
  auto broken = collect_project_files(dir / "Broken", {.exclude_vpm_package = offered});
  ASSERT_TRUE(broken);
  EXPECT_TRUE(nodes_of(*broken).contains("Packages/com.example.tool/"));

  // Deeper and wider than the listings allowed at once.
  std::string deep = "Deep";
  // A chain of 120 folders is longer than the 100 listings allowed in flight. A walk that kept a
  // parent's place until its children were done would run out of places here.
  for (int i = 0; i < 120; ++i) deep += "/d";
  make_folder(dir, deep);
  // These 150 siblings become ready together, so some must wait for a place.
  for (int i = 0; i < 150; ++i) make_folder(dir, "Deep/wide/" + std::to_string(i));
  auto wide = collect_project_files(dir / "Deep", {});
  ASSERT_TRUE(wide);
  // 120 nested folders, the folder "wide" and its 150 children make 271.
  EXPECT_EQ(wide->count_all(), 120u + 1u + 150u);

  // A missing project fails.
  auto missing = collect_project_files(dir / "Missing", {});
  ASSERT_FALSE(missing);
  // The root is listed like any other folder, so its failure to open comes back as the walk's own
  // error.
  EXPECT_EQ(missing.error().kind(), IoErrorKind::NotFound);
}

TEST(CollectProjectFilesTest, ChildrenKeepTheListingOrder) {
  base::testing::TempDir dir;
  for (const auto* name : {"b.txt", "a/", "c.txt", "d/", "e.txt"}) {
    if (std::string_view(name).ends_with('/')) {
      make_folder(dir, std::string("P/") + name);
    } else {
      dir.write(std::string("P/") + name, "x");
    }
  }
  std::vector<std::string> listed;
  // The order of a directory is not specified, so the expected order is read from the same
  // unchanged folder instead of being written down.
  for (const auto& entry : fs::directory_iterator(dir / "P")) {
    // The slash makes folder names match the relative paths that the tree stores.
    listed.push_back(entry.path().filename().string() + (entry.is_directory() ? "/" : ""));
  }
  auto tree = collect_project_files(dir / "P", {});
  ASSERT_TRUE(tree);
  std::vector<std::string> children;
  for (const auto& child : tree->children) children.push_back(child.relative_path);
  EXPECT_EQ(children, listed);
}

TEST(CollectProjectFilesTest, AFailureAnywhereFailsTheWalk) {
  base::testing::TempDir dir;
  for (int i = 0; i < 20; ++i) dir.write("P/Assets/f" + std::to_string(i) + "/x.txt", "x");
  auto real = std::make_shared<brumo_vpm::io::DefaultEnvironmentIo>(dir.path());
  struct Row {
    const char* what;
    brumo_vpm::io::testing::IoOp op;
    const char* path;
  };
  // The two rows reach different error exits of list_folder: opening the listing, and reading the
  // next entry from it. Of the names f0 to f19, only one contains "f13" and only one contains
  // "f7"; a text such as "f1" would fit several.
  const std::vector<Row> rows = {
      {"a deep listing cannot open", brumo_vpm::io::testing::IoOp::ReadDir, "f13"},
      {"an entry of a listing cannot be read", brumo_vpm::io::testing::IoOp::ReadDirNext, "f7"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // A new wrapper for each row keeps the fault of one row out of the next, while both share the
    // real file access underneath.
    brumo_vpm::io::testing::FaultyEnvironmentIo faulty(real);
    faulty.fail(row.op, base::IoError(IoErrorKind::Other, "injected"), row.path);
    auto tree = collect_project_files(faulty, dir / "P", {});
    ASSERT_FALSE(tree);
    // The message must come through unchanged from a folder two levels below the root, which shows
    // that the walk reports the original error and not one of its own.
    EXPECT_EQ(tree.error().message(), "injected");
  }
}

TEST(CollectProjectFilesTest, AStopEndsTheWalk) {
  base::testing::TempDir dir;
  dir.write("P/Assets/a.txt", "x");
  std::stop_source stop;
  // The stop is requested before the walk starts, so the result does not depend on timing. The
  // project itself is valid, which leaves the stop as the reason for the failure.
  stop.request_stop();
  auto tree = collect_project_files(dir / "P", {.stop = stop.get_token()});
  ASSERT_FALSE(tree);
  EXPECT_EQ(tree.error().kind(), IoErrorKind::Interrupted);
}

}  // namespace
}  // namespace quelb::utils
