/*
 * Checks the search for old assets that a package declares as its own: at the declared path first,
 * then by the GUID in .meta files, with some paths refused outright. Tests write a project and a
 * repository to disk, search through the fixture and compare lines of path and package. They read
 * the log as well, since it shows whether the walk for GUIDs took place and how many paths were
 * refused. The last test feeds single files to the .meta reader.
 */
#include "core/unity_project/legacy_assets.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "core/unity_project/tests/project_fixture.hpp"

namespace brumo_vpm::unity_project {
namespace {

using testing::CollectionBuilder;
using testing::Pkg;
using testing::ProjectDir;

// The values differ so that a match points to one declaration. kGuid3 is the one with upper case
// letters, for the check that case does not matter, and kGuid6 is declared by no package.
constexpr std::string_view kGuid1 = "00112233445566778899aabbccddeeff";
constexpr std::string_view kGuid2 = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kGuid3 = "FEDCBA9876543210FEDCBA9876543210";
constexpr std::string_view kGuid4 = "11111111111111111111111111111111";
constexpr std::string_view kGuid5 = "22222222222222222222222222222222";
constexpr std::string_view kGuid6 = "33333333333333333333333333333333";

// The guid stands on the second line, so a reader has to get past the first.
std::string meta(std::string_view guid) {
  return fmt::format("fileFormatVersion: 2\nguid: {}\nfolderAsset: yes\n", guid);
}

// generic_string writes forward slashes, which the expected lines use too.
std::vector<std::string> listed(const std::vector<LegacyAsset>& assets) {
  std::vector<std::string> out;
  for (const auto& asset : assets) out.push_back(asset.path.generic_string() + " " + asset.package_name);
  return out;
}

class LegacyAssetsTest : public ::testing::Test {
 protected:
  // Looks each name up at version 1.0.0, so the packages a test offers must have that version. The
  // log is cleared once the collection is loaded, which keeps the messages of that step out of the
  // checks; those of loading the project and of the search stay in.
  FoundLegacyAssets find(const std::vector<std::string>& names, std::set<std::string, std::less<>> installing = {}) {
    collection = packages.load();
    capture.sink().clear();
    std::vector<environment::PackageInfo> infos;
    for (const auto& name : names) infos.push_back(testing::find(collection, name, "1.0.0"));
    return find_legacy_assets(project.load(), infos, installing);
  }

  CollectionBuilder packages;
  environment::PackageCollection collection;
  ProjectDir project;
  base::ScopedLogCapture capture;
};

TEST_F(LegacyAssetsTest, FoundByPathAndByGuid) {
  Pkg folders{"folders", "1.0.0"};
  folders.legacy_folders = {
      {"Assets\\\\Foo", std::nullopt},                       // back slash, found where declared
      {"Assets/Gone", std::string(kGuid1)},                  // moved: found by GUID
      {"Assets/file.txt", std::string(kGuid2)},              // a file where a folder is declared
      {"Assets/ZudonSharp", std::string(kGuid5)},            // the copy at the path carries another GUID
      {"Other/Place", std::nullopt},                         // neither Assets nor Packages, no GUID
      {"Assets/Short", std::string("0011223344556677889")},  // not a GUID: only the path counts
  };
  Pkg files{"files", "1.0.0"};
  files.legacy_files = {
      {"Assets/A.cs", std::nullopt},
      {"Assets/B.cs", std::string(kGuid3)},               // upper case matches lower case
      {"Assets/../Assets/Evil.cs", std::string(kGuid4)},  // never looked at where declared
  };
  packages.repo("r", {folders, files});
  project.write("Assets/Foo/x.txt", "");
  project.write("Assets/Moved/Renamed/x.txt", "");
  project.write("Assets/Moved/Renamed.meta", meta(kGuid1));
  // A plain file at the path does not satisfy a folder declaration, so the search goes on by
  // kGuid2 and finds Assets/Sub/Real.
  project.write("Assets/file.txt", "");
  project.write("Assets/Sub/Real/x.txt", "");
  project.write("Assets/Sub/Real.meta", meta(kGuid2));
  // This folder carries kGuid6 while the declaration says kGuid5, so it is taken for something
  // else and left out; the folder under Assets/Old matches and is listed.
  project.write("Assets/ZudonSharp/x.cs", "");
  project.write("Assets/ZudonSharp.meta", meta(kGuid6));
  project.write("Assets/Old/ZudonSharp/x.cs", "");
  project.write("Assets/Old/ZudonSharp.meta", meta(kGuid5));
  project.write("Assets/A.cs", "");
  project.write("Assets/Other/B2.cs", "");
  // The same digits as kGuid3, in lower case.
  project.write("Assets/Other/B2.cs.meta", meta("fedcba9876543210fedcba9876543210"));
  project.write("Assets/X/Evil.cs", "");
  project.write("Assets/X/Evil.cs.meta", meta(kGuid4));
  // The declared path with its ".." would lead here. Only the copy under Assets/X, found by
  // kGuid4, may be listed.
  project.write("Assets/Evil.cs", "");
  // Present on disk, so that its absence from the result comes from the refusal and not from a
  // missing folder.
  project.write("Other/Place/x", "");

  auto found = find({"folders", "files"});
  EXPECT_EQ(listed(found.folders),
            (std::vector<std::string>{"Assets/Foo folders", "Assets/Moved/Renamed folders",
                                      "Assets/Old/ZudonSharp folders", "Assets/Sub/Real folders"}));
  EXPECT_EQ(listed(found.files),
            (std::vector<std::string>{"Assets/A.cs files", "Assets/Other/B2.cs files", "Assets/X/Evil.cs files"}));
  auto debug = capture.sink().messages(base::LogLevel::Debug);
  EXPECT_NE(std::find(debug.begin(), debug.end(), "Collecting legacy assets with GUID"), debug.end());
}

TEST_F(LegacyAssetsTest, AssetsTheInstalledVersionDeclaresAreKept) {
  Pkg next{"p", "1.0.0"};
  // Version 1.0.0 declares both folders and the installed 0.9.0 only Assets/Shared, so just
  // Assets/Own is left for the search to report.
  next.legacy_folders = {{"Assets/Shared", std::nullopt}, {"Assets/Own", std::nullopt}};
  packages.repo("r", {next});
  Pkg installed{"p", "0.9.0"};
  installed.legacy_folders = {{"Assets/Shared", std::nullopt}};
  project.vpm({}, {{"p", "0.9.0"}});
  project.package("p", installed);
  project.write("Assets/Shared/x", "");
  project.write("Assets/Own/x", "");
  auto found = find({"p"});
  EXPECT_EQ(listed(found.folders), std::vector<std::string>{"Assets/Own p"});
  auto debug = capture.sink().messages(base::LogLevel::Debug);
  EXPECT_NE(std::find(debug.begin(), debug.end(),
                      "skipping legacy asset Assets/Shared for p because it's defined in installed version"),
            debug.end());
  // Everything was found where declared: no walk.
  EXPECT_EQ(std::find(debug.begin(), debug.end(), "Collecting legacy assets with GUID"), debug.end());
}

TEST_F(LegacyAssetsTest, RefusesRootsFoldersOfPackagesBeingInstalledAndManifests) {
  Pkg p{"p", "1.0.0"};
  p.legacy_folders = {{"Assets", std::nullopt},
                      {"Packages/", std::nullopt},
                      {"Packages/p", std::nullopt},
                      {"Packages/p/Editor", std::nullopt},
                      {"Packages/com.old", std::nullopt}};
  p.legacy_files = {{"Packages/vpm-manifest.json", std::nullopt},
                    {"Packages//manifest.json", std::nullopt},
                    {"Packages\\\\Manifest.json", std::nullopt},
                    {"Packages/com.old/manifest.json", std::nullopt}};
  packages.repo("r", {p});
  // The refused folders exist, so only the refusal can keep them out of the result.
  project.write("Assets/x", "");
  project.write("Packages/p/Editor/x", "");
  project.write("Packages/com.old/x", "");
  project.write("Packages/com.old/manifest.json", "{}");
  project.vpm({}, {});
  project.write("Packages/manifest.json", "{}");
  auto found = find({"p"}, {"p"});
  EXPECT_EQ(listed(found.folders), std::vector<std::string>{"Packages/com.old p"});
  EXPECT_EQ(listed(found.files), std::vector<std::string>{"Packages/com.old/manifest.json p"});
  // One warning per refused path: four folders (Assets, Packages/, Packages/p and
  // Packages/p/Editor) and three spellings of the two manifests directly under Packages.
  EXPECT_EQ(capture.sink().messages(base::LogLevel::Warn).size(), 7u);

  const std::set<std::string, std::less<>> installing{"p"};
  struct Row {
    std::string_view path;
    bool is_protected;
  };
  // Paths are normalised before the check, so "./Assets/." still counts as Assets, and manifest
  // names match in any letter case. They are protected only directly under Packages. A package
  // folder is protected, with what is in it, only while that package is being installed: p is, q
  // is not.
  const Row rows[] = {
      {"Assets", true},
      {"Packages", true},
      {"./Assets/.", true},
      {"Packages/p", true},
      {"Packages/p/x", true},
      {"Assets/p", false},
      {"Packages/q", false},
      {"", true},
      {"Packages/vpm-manifest.json", true},
      {"Packages/./manifest.json", true},
      {"Packages/VPM-Manifest.JSON", true},
      {"Packages/q/manifest.json", false},
      {"Assets/vpm-manifest.json", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(is_protected_legacy_path(row.path, installing), row.is_protected);
  }
}

TEST_F(LegacyAssetsTest, ReadMetaGuid) {
  struct Row {
    std::string content;
    bool found;
  };
  const Row rows[] = {
      {meta(kGuid1), true},
      {"guid: " + std::string(kGuid1), true},             // no line end
      {"guid:  " + std::string(kGuid1) + " \r\n", true},  // white space around it
      {"fileFormatVersion: 2\r\nguid: " + std::string(kGuid1) + "\r\n", true},
      {" guid: " + std::string(kGuid1) + "\n", false},                    // not at the line start
      {"guid: 123\nguid: " + std::string(kGuid1) + "\n", false},          // the first guid line decides
      {"\xFF\nguid: " + std::string(kGuid1) + "\n", false},               // a line that is not UTF-8
      {std::string(9000, 'x') + "\nguid: " + std::string(kGuid1), true},  // lines longer than the buffer
      {"", false},
  };
  // One reader serves all rows while the same file is overwritten, so each call has to read the
  // disk anew.
  io::ProjectFolderIo io(project.path());
  for (const auto& row : rows) {
    // Cut to 40 characters because one row holds a line of 9000.
    SCOPED_TRACE(row.content.substr(0, 40));
    project.write("Assets/a.meta", row.content);
    auto guid = read_meta_guid(io, "Assets/a.meta");
    EXPECT_EQ(guid.has_value(), row.found);
    if (guid) {
      EXPECT_EQ(*guid, *parse_guid_hex(kGuid1));
    }
  }
  // A file that does not exist gives an empty result, just like one without a usable guid line.
  EXPECT_FALSE(read_meta_guid(io, "Assets/missing.meta"));
}

}  // namespace
}  // namespace brumo_vpm::unity_project
