/*
 * Covers the reading of installed editors from the Hub's own files and folders, without running
 * the Hub. The first tests take the pieces one by one: version names, settings and editor records,
 * path comparison and the folder scan. The `HubFiles` tests then put a whole layout into a
 * temporary folder and check how `load_editors_from_hub_files` combines it: which file wins, which
 * folders are scanned, and which entries count as duplicates. The final test derives the real
 * locations from environment variables, which it changes for the whole process until `ScopedEnv`
 * puts them back.
 */
#include "core/unity_hub/hub_data.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/testing/temp_dir.hpp"
#include "core/io/testing/faulty_environment_io.hpp"

namespace brumo_vpm::unity_hub {
namespace {

namespace fs = std::filesystem;
using base::testing::TempDir;

std::string fixture_text(std::string_view name) {
  return TempDir::read_file(fs::path(QUELB_UNITY_HUB_FIXTURES) / name);
}

// An installed editor: <folder>/<name>/Editor/Unity holding a real ELF header.
fs::path install_editor(const TempDir& dir, const std::string& folder, const std::string& name,
                        std::string_view elf = "elf/x86_64.o") {
  // The folder name can carry a suffix, as in "2022.3.21f1-arm64". The choice of `elf` fixture
  // decides which architecture a scan finds, or whether it finds one at all.
  return dir.write(folder + "/" + name + "/Editor/Unity", fixture_text(elf));
}

// One line per entry, "<version> <exe>", for comparisons that read well.
std::vector<std::string> lines(const HubEditorList& editors) {
  std::vector<std::string> out;
  for (const auto& e : editors) out.push_back(e.version.to_string() + " " + e.exe.string());
  return out;
}

TEST(HubData, LooksLikeUnityVersion) {
  // The whole text has to match: three numbers, a lower-case type letter and a number, then
  // optionally "c" with a number. A hyphen ends the checked part, so "2022.3.22f1-" passes with
  // nothing behind it, while a trailing space or a leading "v" fails.
  const std::pair<std::string_view, bool> rows[] = {
      {"2022.3.22f1", true},
      {"2019.4.31f1c1", true},
      {"2022.3.22f1-arm64", true},
      {"2021.3.5c1", true},
      {"2022.3.22f1-", true},
      {"6000.0.0b12", true},
      {"2022.3.22", false},
      {"2022.3.22f", false},
      {"2022.3.22f1x", false},
      {"2022.3.22g1", false},
      {"v2022.3.22f1", false},
      {"2022.3.22F1", false},
      {"", false},
      {"2022.3.22f1c", false},
      {"2022..22f1", false},
      {"2022.3.22f1 ", false},
      {"Unity 2022.3.22f1", false},
  };
  for (const auto& [text, expected] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(looks_like_unity_version(text), expected);
  }
}

TEST(HubData, HubSettingsRecords) {
  struct Row {
    std::string_view text;
    std::optional<std::string> location;  // nullopt: none
    bool readable;
  };
  // A missing key and a null both mean "no location" in a readable file. A value of the wrong
  // type, a repeated key, text after the object or an empty input make the file unreadable, and
  // `location` is then not compared.
  const Row rows[] = {
      {R"({"machineWideSecondaryInstallLocation": "/srv/editors"})", "/srv/editors", true},
      {" \t\r\n{\"machineWideSecondaryInstallLocation\": null}\n", std::nullopt, true},
      {R"({"other": [1, {"x": 2}]})", std::nullopt, true},
      {R"({"machineWideSecondaryInstallLocation": 5})", std::nullopt, false},
      {R"({"machineWideSecondaryInstallLocation": "a", "machineWideSecondaryInstallLocation": "b"})", std::nullopt,
       false},
      {R"({"machineWideSecondaryInstallLocation": "a"} x)", std::nullopt, false},
      {R"("just a string")", std::nullopt, false},
      {"", std::nullopt, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto parsed = parse_unity_hub_settings(row.text);
    ASSERT_EQ(parsed.has_value(), row.readable);
    if (parsed) {
      EXPECT_EQ(parsed->machine_wide_secondary_install_location, row.location);
    }
  }
}

TEST(HubData, EditorsV2Records) {
  // `location` may be one string or an array, and both end up as a list. The version stays raw
  // text at this stage, so "not a version" is kept here and only sorted out when the files are
  // loaded. Unknown keys such as "manual" and "extra" are ignored.
  auto parsed = parse_editors_v2(R"({"data": [
      {"location": "/e/a/Editor/Unity", "version": "2022.3.22f1", "architecture": "arm64", "manual": true},
      {"location": ["/e/b", "/e/c"], "version": "not a version", "architecture": null},
      {"location": [], "version": "2021.3.1f1"}
    ], "extra": 1})");
  ASSERT_TRUE(parsed.has_value()) << parsed.error().to_string();
  ASSERT_EQ(parsed->data.size(), 3u);
  EXPECT_EQ(parsed->data[0].location, std::vector<std::string>{"/e/a/Editor/Unity"});
  EXPECT_EQ(parsed->data[0].architecture, "arm64");
  EXPECT_EQ(parsed->data[1].location, (std::vector<std::string>{"/e/b", "/e/c"}));
  EXPECT_EQ(parsed->data[1].version, "not a version");
  EXPECT_EQ(parsed->data[1].architecture, std::nullopt);
  EXPECT_TRUE(parsed->data[2].location.empty());

  // A missing "data" key is an empty list, whereas `"data": {}` in the table below is an error.
  ASSERT_TRUE(parse_editors_v2("{}").has_value());
  EXPECT_TRUE(parse_editors_v2("{}")->data.empty());

  // One bad record is enough to reject the whole text; the good records beside it are not
  // returned.
  const std::string_view unreadable[] = {
      R"({"data": [{"location": 5, "version": "2022.3.22f1"}]})",
      R"({"data": [{"location": "/e", "version": 2022}]})",
      R"({"data": [{"version": "2022.3.22f1"}]})",
      R"({"data": [{"location": "/e"}]})",
      R"({"data": [{"location": ["/e", 1], "version": "2022.3.22f1"}]})",
      R"({"data": {}})",
      R"({"data": []} {})",
  };
  for (auto text : unreadable) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_editors_v2(text).has_value());
  }
}

TEST(HubData, PathsCompareByComponents) {
  struct Row {
    std::string_view a, b;
    bool same;
  };
  // Repeated slashes, a trailing slash and an inner "." make no difference. A leading "./", letter
  // case and ".." do: `x/../Editor` is not reduced to `Editor`, which could be a different folder
  // if `x` were a symbolic link.
  const Row rows[] = {
      {"/home/u/Unity/Hub/Editor", "/home/u/Unity/Hub/Editor/", true},
      {"/home/u/Unity/Hub/Editor", "/home/u//Unity/Hub/Editor", true},
      {"/home/u/Unity/Hub/Editor", "/home/u/./Unity/Hub/Editor", true},
      {"/home/u/Unity/Hub/Editor", "/home/u/unity/Hub/Editor", false},
      {"/home/u/Unity/Hub/Editor", "/home/u/Unity/Hub/x/../Editor", false},
      {"./a", "a", false},
      {"a", "a/.", true},
      {"/a", "a", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.a) + " vs " + std::string(row.b));
    EXPECT_EQ(same_path(row.a, row.b), row.same);
    // The key has to agree with `same_path` in each row, so that looking up keys gives the same
    // answer as comparing pairs.
    EXPECT_EQ(path_key(row.a) == path_key(row.b), row.same);
  }
}

TEST(HubData, FolderScanKeepsVersionNamedFoldersWithAnEditor) {
  TempDir dir;
  io::DefaultEnvironmentIo io(dir.path());
  install_editor(dir, "Editor", "2022.3.22f1");
  // The suffix is expected to vanish from the version: this folder is reported as 2022.3.21f1 with
  // arm64.
  install_editor(dir, "Editor", "2022.3.21f1-arm64", "elf/aarch64.o");
  install_editor(dir, "Editor", "2019.4.31f1c1");
  install_editor(dir, "Editor", "Unity 2022.3.22f1");
  dir.write("Editor/2021.3.1f1/Editor/readme.txt", "no editor here");
  dir.write("Editor/2022.3.23f1", "a file, not a folder");
  dir.write("Editor/2023.1.0f1/Editor/Unity", "too short");   // cannot be probed
  install_editor(dir, "Editor", "2023.2.1f1", "elf/i386.o");  // unknown architecture
  install_editor(dir, "elsewhere", "2022.3.24f1");
  // The link's target holds a proper editor, yet the scan is expected to leave it out because the
  // entry is a link.
  fs::create_directory_symlink(dir / "elsewhere/2022.3.24f1", dir / "Editor/2022.3.24f1");

  auto found = find_editors_in_folder(io, dir / "Editor");
  ASSERT_TRUE(found.has_value()) << found.error().describe();
  std::vector<std::string> got;
  for (const auto& e : *found) {
    got.push_back(e.version.to_string() + " " + std::string(to_string(e.architecture)) + " " +
                  e.exe.lexically_relative(dir.path()).string());
  }
  // Directories are listed in no fixed order, so the result is sorted before it is compared.
  std::sort(got.begin(), got.end());
  // Three of the nine entries in the folder remain.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "2019.4.31f1c1 x86_64 Editor/2019.4.31f1c1/Editor/Unity",
                     "2022.3.21f1 arm64 Editor/2022.3.21f1-arm64/Editor/Unity",
                     "2022.3.22f1 x86_64 Editor/2022.3.22f1/Editor/Unity",
                 }));
}

TEST(HubData, FolderScanErrors) {
  TempDir dir;
  auto real = std::make_shared<io::DefaultEnvironmentIo>(dir.path());
  install_editor(dir, "Editor", "2022.3.22f1");

  auto missing = find_editors_in_folder(*real, dir / "no-such-folder");
  // A folder that does not exist holds no editors and is not an error, unlike one that exists but
  // cannot be listed.
  ASSERT_TRUE(missing.has_value());
  EXPECT_TRUE(missing->empty());

  // Opening a folder and stepping to its next entry can fail separately. Both have to reach the
  // caller, since a scan that stopped halfway would otherwise look like a shorter but complete
  // list.
  for (auto op : {io::testing::IoOp::ReadDir, io::testing::IoOp::ReadDirNext}) {
    SCOPED_TRACE(io::testing::to_string(op));
    // A new wrapper for each round, so that the fault set for one operation does not carry over to
    // the next.
    io::testing::FaultyEnvironmentIo faulty(real);
    faulty.fail(op, base::IoError(base::IoErrorKind::Other, "disk on fire"));
    auto scanned = find_editors_in_folder(faulty, dir / "Editor");
    ASSERT_FALSE(scanned.has_value());
    EXPECT_EQ(scanned.error().message(), "disk on fire");
  }
  // A probe that fails drops its editor, not the scan.
  io::testing::FaultyEnvironmentIo faulty(real);
  faulty.fail(io::testing::IoOp::Read, base::IoError(base::IoErrorKind::Other, "unreadable"));
  auto scanned = find_editors_in_folder(faulty, dir / "Editor");
  ASSERT_TRUE(scanned.has_value());
  EXPECT_TRUE(scanned->empty());
}

// Gives each test its own Hub layout in a temporary folder. The constructor only names the
// folders; a test creates those it needs, and the rest stay missing.
class HubFiles : public ::testing::Test {
 protected:
  HubFiles() : io(dir.path()) {
    locations.default_install_folder = dir / "home/Unity/Hub/Editor";
    // The order matters: the flatpak folder is searched before the config one, and several tests
    // rely on that.
    locations.data_folders = {dir / "flatpak/UnityHub", dir / "config/UnityHub"};
    locations.machine_config_folder = dir / "machine";
  }
  HubEditorList load() {
    auto loaded = load_editors_from_hub_files(io, locations);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. After a failure the test goes on with an empty list.
    EXPECT_TRUE(loaded.has_value()) << loaded.error().describe();
    return loaded.value_or(HubEditorList{});
  }
  std::string at(std::string_view relative) const { return (dir / relative).string(); }

  // `dir` has to be declared before `io`, because members are initialised in this order and `io`
  // is built from `dir.path()`.
  TempDir dir;
  io::DefaultEnvironmentIo io;
  HubLocations locations;
};

TEST_F(HubFiles, NothingInstalledIsAnEmptyList) { EXPECT_TRUE(load().empty()); }

TEST_F(HubFiles, SecondaryFolderFromTheMachineConfigWhenTheUserFileIsEmpty) {
  install_editor(dir, "home/Unity/Hub/Editor", "2022.3.22f1");
  install_editor(dir, "srv/editors", "2021.3.5f1");
  // The file holds a JSON string with no characters. It counts as no choice, so the machine-wide
  // setting is used.
  dir.write("config/UnityHub/secondaryInstallPath.json", R"("")");
  dir.write("machine/services-config.json", R"({"machineWideSecondaryInstallLocation": ")" + at("srv/editors") + "\"}");
  // Editors from the default folder come before those from the secondary one.
  EXPECT_EQ(lines(load()), (std::vector<std::string>{
                               "2022.3.22f1 " + at("home/Unity/Hub/Editor/2022.3.22f1/Editor/Unity"),
                               "2021.3.5f1 " + at("srv/editors/2021.3.5f1/Editor/Unity"),
                           }));
}

TEST_F(HubFiles, SecondaryFolderNamingTheDefaultOneIsScannedOnce) {
  install_editor(dir, "home/Unity/Hub/Editor", "2022.3.22f1");
  // The doubled and the trailing slash make the text differ from the default folder while its
  // components are the same. Comparing plain strings would scan the folder twice and list the
  // editor twice.
  dir.write("flatpak/UnityHub/secondaryInstallPath.json", "\"" + at("home/Unity//Hub/Editor/") + "\"");
  EXPECT_EQ(load().size(), 1u);
}

TEST_F(HubFiles, TheLastSettingsFileNamingALocationWins) {
  install_editor(dir, "from-settings-json", "2022.3.1f1");
  install_editor(dir, "from-settings", "2022.3.2f1");
  dir.write("config/UnityHub/settings.json",
            R"({"machineWideSecondaryInstallLocation": ")" + at("from-settings-json") + "\"}");
  dir.write("config/UnityHub/Settings", R"({"machineWideSecondaryInstallLocation": ")" + at("from-settings") + "\"}");
  // Just one line: the location from settings.json is replaced, not added, so the editor installed
  // there does not appear.
  EXPECT_EQ(lines(load()), std::vector<std::string>{"2022.3.2f1 " + at("from-settings/2022.3.2f1/Editor/Unity")});

  // The user's secondaryInstallPath.json comes before all of them.
  install_editor(dir, "from-user", "2022.3.3f1");
  dir.write("config/UnityHub/secondaryInstallPath.json", "\"" + at("from-user") + "\"");
  EXPECT_EQ(lines(load()), std::vector<std::string>{"2022.3.3f1 " + at("from-user/2022.3.3f1/Editor/Unity")});
}

TEST_F(HubFiles, EditorsFileEntriesJoinUnlessAFolderGaveTheSameVersionAndArchitecture) {
  // This x86_64 editor is the one that the entries below are measured against.
  install_editor(dir, "home/Unity/Hub/Editor", "2022.3.22f1");
  dir.write("flatpak/UnityHub/editors-v2.json", "not json");
  // The unreadable flatpak file is passed over, so this one is used. "/arm" joins because its
  // architecture differs. "/upper" and "/none" do not: neither "ARM64" in capitals nor a missing
  // value sets an entry apart from the folder's x86_64 editor. "/china" counts as the same version
  // despite its "c1", and "2021" is not a version. The two locations of 2021.3.1f1 both stay, so
  // entries of the file are not checked against each other.
  dir.write("config/UnityHub/editors-v2.json", R"({"data": [
      {"location": "/arm/Unity", "version": "2022.3.22f1", "architecture": "arm64"},
      {"location": "/upper/Unity", "version": "2022.3.22f1", "architecture": "ARM64"},
      {"location": "/none/Unity", "version": "2022.3.22f1"},
      {"location": "/china/Unity", "version": "2022.3.22c1"},
      {"location": ["/two/a", "/two/b"], "version": "2021.3.1f1"},
      {"location": "/bad/Unity", "version": "2021"}
    ]})");
  EXPECT_EQ(lines(load()), (std::vector<std::string>{
                               "2022.3.22f1 " + at("home/Unity/Hub/Editor/2022.3.22f1/Editor/Unity"),
                               "2022.3.22f1 /arm/Unity",
                               "2021.3.1f1 /two/a",
                               "2021.3.1f1 /two/b",
                           }));
}

TEST_F(HubFiles, AReadableEditorsFileWithoutDataHidesTheNextOne) {
  // An empty object is a readable file with no editors, and the search for an editors file ends
  // there.
  dir.write("flatpak/UnityHub/editors-v2.json", "{}");
  dir.write("config/UnityHub/editors-v2.json", R"({"data": [{"location": "/a", "version": "2022.3.22f1"}]})");
  EXPECT_TRUE(load().empty());
  // A record of the wrong kind makes its whole file unreadable, so the next one counts.
  dir.write("flatpak/UnityHub/editors-v2.json", R"({"data": [{"location": "/x", "version": 2022}]})");
  EXPECT_EQ(lines(load()), std::vector<std::string>{"2022.3.22f1 /a"});
}

TEST_F(HubFiles, AScanThatFailsFailsTheListing) {
  install_editor(dir, "home/Unity/Hub/Editor", "2022.3.22f1");
  auto faulty = io::testing::FaultyEnvironmentIo(std::make_shared<io::DefaultEnvironmentIo>(dir.path()));
  // "Hub/Editor" is part of the default install folder's path, which aims the fault at that scan.
  // An unreadable editors file is skipped, but a folder that cannot be listed ends the whole load.
  faulty.fail(io::testing::IoOp::ReadDir, base::IoError(base::IoErrorKind::Other, "no access"), "Hub/Editor");
  auto loaded = load_editors_from_hub_files(faulty, locations);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().message(), "no access");
}

#ifndef _WIN32
// Sets environment variables for its lifetime.
class ScopedEnv {
 public:
  // A null `value` removes the variable. The old value is saved on each call, also when the same
  // name is set again.
  void set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    // The old value is copied into a string before the change, because `setenv` may invalidate the
    // pointer from `getenv`.
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // Restoring runs backwards. XDG_CONFIG_HOME is set twice below, so its saved values are the
    // original and then "/cfg"; going forwards would leave "/cfg" behind.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first, it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first);
      }
    }
  }

 private:
  // The names are kept as bare pointers and have to outlive this object, as string literals do.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(HubData, LocationsFollowHomeAndXdgConfigHome) {
  ScopedEnv env;
  env.set("HOME", "/home/u");
  env.set("XDG_CONFIG_HOME", "/cfg");
  auto locations = HubLocations::from_environment();
  ASSERT_TRUE(locations.has_value());
  EXPECT_EQ(locations->default_install_folder, "/home/u/Unity/Hub/Editor");
  // The flatpak folder hangs on HOME alone; XDG_CONFIG_HOME moves only the second one.
  EXPECT_EQ(locations->data_folders,
            (std::vector<fs::path>{"/home/u/.var/app/com.unity.UnityHub/config/UnityHub", "/cfg/UnityHub"}));
  EXPECT_EQ(locations->machine_config_folder, "/usr/share/unity3d/config");

  // A relative XDG_CONFIG_HOME is ignored, and the default below HOME takes its place.
  env.set("XDG_CONFIG_HOME", "relative");
  EXPECT_EQ(HubLocations::from_environment()->data_folders.back(), "/home/u/.config/UnityHub");

  env.set("HOME", nullptr);
  auto without_home = HubLocations::from_environment();
  ASSERT_FALSE(without_home.has_value());
  EXPECT_EQ(without_home.error().message(), "HOME environment variable is not set");
}
#endif

}  // namespace
}  // namespace brumo_vpm::unity_hub
