/*
 * Loads real project folders from disk and checks what the loaded project reports, what it writes
 * back and how it fails. Most tests write files into a ProjectDir, load it, then compare the state
 * in memory with the files afterwards. Where a failure of the file system is needed, the load goes
 * through an io that wraps the same folder and fails a chosen call. Loading may itself write, when
 * it modernises an old range, so several tests also check that files stayed as they were.
 */
#include "core/unity_project/unity_project.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "core/io/testing/faulty_environment_io.hpp"
#include "core/io/testing/hostile_project.hpp"
#include "core/unity_project/tests/project_fixture.hpp"

namespace brumo_vpm::unity_project {
namespace {

using base::IoErrorKind;
using io::testing::FaultyEnvironmentIo;
using io::testing::IoOp;
using testing::ProjectDir;
namespace fs = std::filesystem;

// The shared project starts with a valid ProjectVersion.txt and no Packages folder. The log
// capture lives as long as the test, so warnings from each load in it add up.
class UnityProjectTest : public ::testing::Test {
 protected:
  // Calls that are not told to fail reach the real project folder, so a test can inspect the files
  // on disk after a failure. The journal of calls and the planned failures belong to one instance.
  std::shared_ptr<FaultyEnvironmentIo> faulty_io() {
    return std::make_shared<FaultyEnvironmentIo>(std::make_shared<io::ProjectFolderIo>(project.path()));
  }
  // Returns "<loaded>" instead of failing, so that the caller's comparison shows an unexpected
  // success.
  std::string load_error() {
    auto loaded = UnityProject::load(project.path());
    if (loaded) return "<loaded>";
    return std::string(base::to_string(loaded.error().kind())) + ": " + loaded.error().describe();
  }

  ProjectDir project;
  base::ScopedLogCapture capture;
};

// Covers the kind and the full text of the error, since both reach the caller. Bad UTF-8 in
// ProjectVersion.txt counts as NotFound, while text that cannot be parsed counts as InvalidData.
// The version is trimmed before it is quoted: "  2022.3  " is reported as "2022.3", which lacks
// the last part of an editor version.
TEST_F(UnityProjectTest, LoadFailures) {
  struct Row {
    std::string_view file;
    std::string_view content;
    std::string_view error;
  };
  const Row rows[] = {
      {"ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n\xFF\n",
       "NotFound: Error reading ProjectVersion.txt: stream did not contain valid UTF-8"},
      {"ProjectSettings/ProjectVersion.txt", "m_EditorVersionWithRevision: 2022.3.22f1 (abc)\n",
       "InvalidData: Failed to parse m_EditorVersion: No m_EditorVersion was found"},
      {"ProjectSettings/ProjectVersion.txt", "m_EditorVersion:  2022.3  \r\n",
       "InvalidData: Failed to parse m_EditorVersion: 2022.3"},
      {"ProjectSettings/ProjectVersion.txt",
       "m_EditorVersion: 2022.3.22f1\nm_EditorVersionWithRevision: 2022.3.22f1 abc\n",
       "InvalidData: Failed to parse m_EditorVersionWithRevision"},
      {"Packages/vpm-manifest.json", "\n",
       "InvalidData: syntax error loading Packages/vpm-manifest.json: EOF while parsing a value at line 2 column 0"},
      {"Packages/manifest.json", "[]",
       "InvalidData: syntax error loading Packages/manifest.json: invalid type: sequence, expected a map at line 1 "
       "column 0"},
      // Package names become folder names: one that climbs out is refused.
      {"Packages/vpm-manifest.json", R"({"locked":{"../Assets":{"version":"1.0.0"}}})",
       "InvalidData: Packages/vpm-manifest.json: invalid package name \"../Assets\": not a single file or folder name"},
      {"Packages/vpm-manifest.json", R"({"dependencies":{"a/b":{"version":"1.0.0"}}})",
       "InvalidData: Packages/vpm-manifest.json: invalid package name \"a/b\": not a single file or folder name"},
      {"Packages/vpm-manifest.json", R"({"locked":{"a":{"version":"1.0.0","dependencies":{"..":"1.0.0"}}}})",
       "InvalidData: Packages/vpm-manifest.json: invalid package name \"..\": not a single file or folder name"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.content);
    // A new folder that already has a valid ProjectVersion.txt: rows on the manifests get past the
    // version check, and rows on the version replace the file.
    ProjectDir fresh;
    fresh.write(row.file, row.content);
    auto loaded = UnityProject::load(fresh.path());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(std::string(base::to_string(loaded.error().kind())) + ": " + loaded.error().describe(), row.error);
  }
}

TEST_F(UnityProjectTest, MissingFoldersAndFiles) {
  // Only ProjectVersion.txt: default manifests, a warning, no package folders, nothing written.
  auto loaded = project.load();
  EXPECT_TRUE(loaded.vpm_manifest().dependencies().empty());
  EXPECT_FALSE(loaded.upm_manifest().changed());
  EXPECT_TRUE(loaded.installed_packages().empty());
  EXPECT_TRUE(loaded.unlocked_packages().empty());
  EXPECT_EQ(loaded.unity_version().to_string(), "2022.3.22f1");
  EXPECT_EQ(loaded.unity_revision(), std::optional<std::string>("887be4894c44"));
  EXPECT_EQ(capture.sink().messages(base::LogLevel::Warn), std::vector<std::string>{"Packages directory not found"});
  EXPECT_FALSE(project.exists("Packages"));
  // Nothing has changed, so saving must not create the Packages folder just to hold default
  // manifests.
  ASSERT_TRUE(loaded.save());
  EXPECT_FALSE(project.exists("Packages"));

  // Unlike the manifests, the version file is required, so without it the load fails.
  std::filesystem::remove(project / "ProjectSettings/ProjectVersion.txt");
  EXPECT_TRUE(load_error().starts_with("NotFound: Error opening ProjectVersion.txt: ")) << load_error();
  auto nowhere = UnityProject::load(project / "does-not-exist");
  ASSERT_FALSE(nowhere);
  EXPECT_TRUE(nowhere.error().message().starts_with("Error opening ProjectVersion.txt: "));
}

// A path through a file is not a missing file: the load fails instead of
// going on without manifests or package folders.
TEST_F(UnityProjectTest, AFileWhereAFolderShouldBe) {
  // The manifest path now runs through a plain file, which the system reports as NotADirectory
  // rather than as a missing file.
  project.write("Packages", "not a folder");
  auto result = UnityProject::load(project.path());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), IoErrorKind::NotADirectory) << result.error().describe();
  EXPECT_NE(result.error().describe().find("Packages/vpm-manifest.json"), std::string::npos)
      << result.error().describe();
  // The load stopped at the manifest, so the warning about a missing Packages folder must not
  // appear.
  EXPECT_TRUE(capture.sink().messages(base::LogLevel::Warn).empty());
}

// A folder counts as installed when its name is locked and its package.json carries that same
// name, letter case included. The other real folders are listed as unlocked, with or without a
// manifest that can be read.
TEST_F(UnityProjectTest, PackageFoldersAndEditorVersion) {
  // The spaces before \r\n are trimmed from the version, and "()" gives an empty revision, not a
  // missing one.
  project.write("ProjectSettings/ProjectVersion.txt",
                "m_EditorVersion: 2019.4.31f1  \r\nm_EditorVersionWithRevision: 2019.4.31f1 ()\r\n");
  // The byte order mark in front of the JSON must be skipped.
  project.write("Packages/vpm-manifest.json",
                "\xEF\xBB\xBF"
                R"({"dependencies":{"a":{"version":"1.0.0"}},"locked":{"a":{"version":"1.0.0"},)"
                R"("b":{"version":"2.0.0"},"c":{"version":"1.0.0"},"e":{"version":"1.0.0"}}})");
  project.package("a", {"a", "1.5.0"});        // locked under its own name: installed, whatever its version
  project.package("b", {"B", "2.0.0"});        // another name (letter case only)
  project.write("Packages/c/marker.txt", "");  // no package.json
  project.package("d", {"d", "1.0.0"});        // not locked
  project.write("Packages/e/package.json", "{broken");
  project.write("Packages/.hidden/x", "");
  project.write("Packages/manifest.json", R"({"dependencies":{"com.unity.x":"1.0.0"}})");
  // A link to a package folder is not listed, so "link" is absent from the expected names while
  // its target d is there once.
  std::filesystem::create_directory_symlink(project / "Packages/d", project / "Packages/link");

  auto loaded = project.load();
  EXPECT_EQ(loaded.unity_version().to_string(), "2019.4.31f1");
  EXPECT_EQ(loaded.unity_revision(), std::optional<std::string>(""));
  ASSERT_EQ(loaded.installed_packages().size(), 1u);
  EXPECT_EQ(loaded.get_installed_package("a")->version.to_string(), "1.5.0");
  EXPECT_EQ(loaded.get_installed_package("b"), nullptr);
  std::vector<std::string> unlocked;
  for (const auto& entry : loaded.unlocked_packages()) {
    // "-" stands for a folder without a usable manifest.
    unlocked.push_back(entry.folder_name + ":" + (entry.manifest ? entry.manifest->name : "-"));
  }
  // The order of a folder listing depends on the file system, so sort before comparing.
  std::sort(unlocked.begin(), unlocked.end());
  EXPECT_EQ(unlocked, (std::vector<std::string>{".hidden:-", "b:B", "c:-", "d:d", "e:-"}));
  // Locked describes the manifest, not the folder: b stays locked although the package found in
  // its folder is called B, and c stays locked without a package.json.
  EXPECT_TRUE(loaded.is_locked("b"));
  EXPECT_FALSE(loaded.is_locked("B"));
  EXPECT_TRUE(loaded.has_upm_dependency("com.unity.x"));
  EXPECT_EQ(loaded.get_locked("c")->version.to_string(), "1.0.0");
  EXPECT_FALSE(loaded.vpm_manifest().changed());
  EXPECT_TRUE(capture.sink().messages(base::LogLevel::Warn).empty());
}

// A failure to list Packages, at the start or midway, must fail the load. A partial list would
// make packages look as if they were not installed.
TEST_F(UnityProjectTest, FailuresWhileListingPackages) {
  project.package("a", {"a", "1.0.0"});
  struct Row {
    IoOp op;
    std::string_view path;
  };
  const Row rows[] = {
      {IoOp::ReadDir, "Packages"},
      {IoOp::ReadDirNext, "Packages"},
      {IoOp::Open, "vpm-manifest.json"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(io::testing::to_string(row.op));
    // A new io for the row, so that the failure planned for the previous one is gone.
    auto io = faulty_io();
    io->fail(row.op, base::IoError(IoErrorKind::Other, "injected"), std::string(row.path));
    auto loaded = UnityProject::load(io);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), "injected");
  }
  // A package.json that cannot be read only leaves that folder without a manifest.
  auto io = faulty_io();
  io->fail(IoOp::Read, base::IoError(IoErrorKind::Other, "injected"), "a/package.json");
  auto loaded = UnityProject::load(io);
  ASSERT_TRUE(loaded);
  // The folder is still reported, as unlocked because there is no lock entry for a.
  ASSERT_EQ(loaded->unlocked_packages().size(), 1u);
  EXPECT_FALSE(loaded->unlocked_packages()[0].manifest);
}

// An exact range of "3.2-3.8" becomes "3.2 - 3.8" on disk while the project loads. The whole file
// is written anew, with \r\n, two spaces of indent and without the unknown "extra" member.
TEST_F(UnityProjectTest, OldRangeTextIsRewrittenThroughAnAtomicReplace) {
  const std::string old_text =
      "{\"dependencies\":{\"com.ziruro.base\":{\"version\":\"3.2-3.8\"}},\"locked\":{},\"extra\":1}";
  project.write("Packages/vpm-manifest.json", old_text);
  auto io = faulty_io();
  auto loaded = UnityProject::load(io);
  ASSERT_TRUE(loaded) << loaded.error().describe();
  // The rewrite is already on disk, so no change is left for save to write.
  EXPECT_FALSE(loaded->vpm_manifest().changed());
  EXPECT_EQ(project.read("Packages/vpm-manifest.json"),
            "{\r\n  \"dependencies\": {\r\n    \"com.ziruro.base\": {\r\n      \"version\": \"3.2 - 3.8\"\r\n    }\r\n"
            "  },\r\n  \"locked\": {}\r\n}");
  auto calls = io->calls();
  // The text goes to a temporary file that is then renamed over the manifest, so a cut write
  // cannot leave half a manifest.
  EXPECT_NE(
      std::find(calls.begin(), calls.end(), "rename Packages/vpm-manifest.json.temp.0 Packages/vpm-manifest.json"),
      calls.end());

  // Only the exact string is rewritten; a failing rewrite is silent.
  const std::string inside = R"({"dependencies":{"a":{"version":"3.2-3.8 || 4.0.0"}},"locked":{}})";
  project.write("Packages/vpm-manifest.json", inside);
  project.load();
  EXPECT_EQ(project.read("Packages/vpm-manifest.json"), inside);

  project.write("Packages/vpm-manifest.json", old_text);
  io = faulty_io();
  // The temporary file cannot be written. The load must still succeed, the old manifest must stay
  // whole and the temporary file must be gone.
  io->fail(IoOp::Write, base::IoError(IoErrorKind::Other, "disk full"), "vpm-manifest.json.temp");
  ASSERT_TRUE(UnityProject::load(io));
  EXPECT_EQ(project.read("Packages/vpm-manifest.json"), old_text);
  EXPECT_FALSE(project.exists("Packages/vpm-manifest.json.temp.0"));
  EXPECT_TRUE(capture.sink().messages(base::LogLevel::Error).empty());
}

// Opening a project reads through its links but writes through none: an old
// range in a manifest reached through a link stays as it is, and a cut
// change's journal found through a linked Temp is neither carried out nor
// touched. What the links point at stays as it was.
TEST_F(UnityProjectTest, OpeningWritesNothingThroughALink) {
  const std::string old_text = R"({"dependencies":{"com.ziruro.base":{"version":"3.2-3.8"}},"locked":{}})";
  const std::string id = "0f0e0d0c-0000-4000-8000-000000000000";
  // Plants the files first and calls link_out last, so that the content is in place when the path
  // becomes a link.
  struct Row {
    const char* what;
    std::function<void(const ProjectDir&, io::testing::Sentinel&)> plant;
  } rows[] = {
      {"the manifest a link",
       [&](const ProjectDir& project, io::testing::Sentinel& sentinel) {
         project.write("Packages/vpm-manifest.json", old_text);
         io::testing::link_out(project.path(), "Packages/vpm-manifest.json", sentinel);
       }},
      {"Packages a link",
       [&](const ProjectDir& project, io::testing::Sentinel& sentinel) {
         project.write("Packages/vpm-manifest.json", old_text);
         io::testing::link_out(project.path(), "Packages", sentinel);
       }},
      {"Temp a link to a folder holding a decided journal",
       [&](const ProjectDir& project, io::testing::Sentinel& sentinel) {
         project.write("Packages/p/package.json", R"({"name":"p","version":"1.0.0"})");
         // The doubled braces come out of fmt as single ones. The journal names a swap of
         // Packages/p with a folder under Temp/brumo, so carrying it out would change the project
         // visibly.
         project.write(fmt::format("Temp/brumo/{}.journal", id),
                       fmt::format(R"({{"swaps":[{{"kind":"package","name":"p","path":"Packages/p",)"
                                   R"("aside":"Temp/brumo/{}/remove/p"}}]}})"
                                   "\n",
                                   id));
         fs::create_directories(project / "Temp/brumo" / id / "remove");
         io::testing::link_out(project.path(), "Temp", sentinel);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Declared before the sentinel and the project, so it is removed after both and the link
    // targets exist for the whole row.
    base::testing::TempDir outside;
    io::testing::Sentinel sentinel(outside / "sentinel");
    ProjectDir linked;
    row.plant(linked, sentinel);
    // Taken after planting, so that the comparison shows just what the load did.
    const auto before = linked.tree();
    auto loaded = UnityProject::load(linked.path());
    ASSERT_TRUE(loaded) << loaded.error().describe();
    EXPECT_TRUE(sentinel.untouched());
    EXPECT_EQ(linked.tree(), before);
  }
}

// Sources are tried in a fixed order. Locked VPM packages come first, avatars before worlds; other
// VPM entries give VpmStarter, even when the Unity manifest lists avatars. Then come the Unity
// manifest's avatars, worlds and base, and last the plugin files, where VURSDK2.dll beats
// VURSDK3.dll and that beats VURSDK3A.dll. A VPM manifest with empty lists decides nothing, and
// names match by letter case, so the last row is Unknown.
TEST_F(UnityProjectTest, ProjectTypeDetection) {
  struct Row {
    std::string_view vpm;  // vpm-manifest.json, empty for none
    std::string_view upm;  // manifest.json, empty for none
    std::vector<std::string_view> files;
    ProjectType expected;
  };
  const std::string_view both_locked =
      R"({"locked":{"com.ziruro.worlds":{"version":"3.5.0"},"com.ziruro.avatars":{"version":"3.5.0"}}})";
  const Row rows[] = {
      {both_locked, "", {}, ProjectType::Avatars},
      {R"({"locked":{"com.ziruro.worlds":{"version":"3.5.0"}}})", "", {}, ProjectType::Worlds},
      {R"({"dependencies":{"x":{"version":"1.0.0"}}})",
       R"({"dependencies":{"com.ziruro.avatars":"3.0.0"}})",
       {},
       ProjectType::VpmStarter},
      {R"({"locked":{"x":{"version":"1.0.0"}}})", "", {}, ProjectType::VpmStarter},
      {"",
       R"({"dependencies":{"com.ziruro.avatars":"3.0.0","com.ziruro.worlds":"3.0.0"}})",
       {},
       ProjectType::UpmAvatars},
      {"", R"({"dependencies":{"com.ziruro.worlds":"3.0.0"}})", {}, ProjectType::UpmWorlds},
      {"", R"({"dependencies":{"com.ziruro.base":"3.0.0"}})", {"VURSDK2.dll"}, ProjectType::UpmStarter},
      {"", "", {"VURSDK2.dll", "VURSDK3.dll"}, ProjectType::LegacySdk2},
      {"", "", {"VURSDK3.dll", "VURSDK3A.dll"}, ProjectType::LegacyWorlds},
      {"", "", {"VURSDK3A.dll"}, ProjectType::LegacyAvatars},
      {"", "", {"VURSDK2.dll/"}, ProjectType::Unknown},  // a folder of that name does not count
      {R"({"dependencies":{},"locked":{}})",
       R"({"dependencies":{"com.ziruro.Worlds":"1.0.0"}})",
       {},
       ProjectType::Unknown},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.vpm) + " " + std::string(row.upm));
    ProjectDir fresh;
    if (!row.vpm.empty()) fresh.write("Packages/vpm-manifest.json", row.vpm);
    if (!row.upm.empty()) fresh.write("Packages/manifest.json", row.upm);
    for (auto file : row.files) {
      // A trailing slash in the row asks for a folder instead of a file.
      if (file.ends_with('/')) {
        std::filesystem::create_directories(fresh / ("Assets/VURSDK/Plugins/" + std::string(file)));
      } else {
        fresh.write("Assets/VURSDK/Plugins/" + std::string(file), "MZ");
      }
    }
    // Compared by name, so that a failure prints readable types.
    EXPECT_EQ(to_string(fresh.load().detect_project_type()), to_string(row.expected));
  }
}

// Each manifest has its own changed flag; save writes the flagged ones and clears a flag once its
// file is written.
TEST_F(UnityProjectTest, SaveWritesOnlyChangedManifests) {
  project.write("Packages/manifest.json", R"({"b":1,"dependencies":{"x":"1.0.0","y":"2.0.0","z":"3.0.0"},"a":2})");
  auto loaded = project.load();
  // Changes the VPM manifest alone, so the Unity manifest must keep its bytes, compact layout
  // included.
  loaded.vpm_manifest().add_locked("p", *version::Version::parse("1.0.0"), {});
  ASSERT_TRUE(loaded.save());
  EXPECT_FALSE(loaded.vpm_manifest().changed());
  auto vpm_text = project.read("Packages/vpm-manifest.json");
  EXPECT_TRUE(vpm_text.ends_with("\r\n}"));
  EXPECT_EQ(project.read("Packages/manifest.json"),
            R"({"b":1,"dependencies":{"x":"1.0.0","y":"2.0.0","z":"3.0.0"},"a":2})");

  // The Unity manifest fails after the VPM manifest was written: only its
  // flag stays, and the next save writes only it.
  auto io = faulty_io();
  auto reloaded = UnityProject::load(io);
  ASSERT_TRUE(reloaded);
  reloaded->vpm_manifest().add_dependency("p", *version::DependencyRange::parse("1.0.0"));
  reloaded->upm_manifest().remove_dependency("x");
  // Hits the first save and is then used up; the later saves go through the same io and succeed.
  io->fail(IoOp::Write, base::IoError(IoErrorKind::Other, "disk full"), "Packages/manifest.json.temp", 1);
  auto saved = reloaded->save();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "disk full");
  EXPECT_FALSE(reloaded->vpm_manifest().changed());
  EXPECT_TRUE(reloaded->upm_manifest().changed());
  ASSERT_TRUE(reloaded->save());
  // Removing x moves the last entry, z, into its place, so the order is z, y. The members around
  // it keep their order, b before a.
  EXPECT_EQ(project.read("Packages/manifest.json"),
            "{\r\n  \"b\": 1,\r\n  \"dependencies\": {\r\n    \"z\": \"3.0.0\",\r\n    \"y\": \"2.0.0\"\r\n  },\r\n"
            "  \"a\": 2\r\n}");
  // With both flags clear, another save has nothing to do and succeeds.
  ASSERT_TRUE(reloaded->save());
}

}  // namespace
}  // namespace brumo_vpm::unity_project
