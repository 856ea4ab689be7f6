/*
 * Runs the two project migrations, from legacy SDK assets to packages and from 2019 packages to
 * 2022 ones, on real temporary folders. A case builds a repository collection with cached
 * archives, writes a project, loads it, migrates it, and then compares the file tree, the log or
 * the error text. A migration refused up front must leave the tree as it was, whereas a failure in
 * the later settings edit leaves the packages installed. The last test keeps the journal of a move
 * open to play through what a kill leaves behind and how the next open settles it.
 */
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "core/io/testing/faulty_environment_io.hpp"
#include "core/io/testing/hostile_project.hpp"
#include "core/unity_project/apply_journal.hpp"
#include "core/unity_project/migrate_unity_2022.hpp"
#include "core/unity_project/migrate_vpm.hpp"
#include "core/unity_project/testing/cut_change.hpp"
#include "core/unity_project/tests/project_fixture.hpp"

namespace brumo_vpm::unity_project {
namespace {

using testing::CollectionBuilder;
using testing::Pkg;
using testing::ProjectDir;
using Tree = std::map<std::string, std::string>;
namespace fs = std::filesystem;

// The two input keys start in opposite states, 0 and 1, and the migration has to flip both.
// kSwitchedSettings below is the expected result, with the other lines unchanged.
constexpr std::string_view kSettings =
    "PlayerSettings:\n"
    "  m_ObjectHideFlags: 0\n"
    "  enableNativePlatformBackendsForNewInputSystem: 0\n"
    "  disableOldInputManagerSupport: 1\n";
constexpr std::string_view kSwitchedSettings =
    "PlayerSettings:\n"
    "  m_ObjectHideFlags: 0\n"
    "  enableNativePlatformBackendsForNewInputSystem: 1\n"
    "  disableOldInputManagerSupport: 0\n";
// An entry that has nothing to do with the SDK: the first migration must leave this file exactly
// as it is.
constexpr std::string_view kUpmManifest = R"({"dependencies":{"com.unity.timeline":"1.2.3"}})";
// Where each migration's own messages go.
constexpr std::string_view kVpmTarget = "brumo_vpm::unity_project::migrate_vpm";
constexpr std::string_view k2022Target = "brumo_vpm::unity_project::migrate_unity_2022";

// A data folder whose repository packages are in the download cache,
// installed by the environment's own installer from real archives.
struct Packages {
  // Each package gets an archive whose one source file holds its name and version, so a comparison
  // of trees shows which release was installed.
  void repo(std::string_view id, const std::vector<Pkg>& packages) {
    builder.repo(id, packages);
    for (const auto& p : packages) builder.cache_archive(p, {{"Runtime/Code.cs", "// " + p.name + " " + p.version}});
  }
  environment::PackageCollection load() { return builder.load(); }

  // Members are initialised in the order they are declared, and each of the next two needs the one
  // before it: the environment uses the builder's data folder and the installer uses the
  // environment. Keep this order.
  CollectionBuilder builder;
  io::DefaultEnvironmentIo environment{builder.data_folder()};
  EnvironmentPackageInstaller installer{environment, nullptr};
};

// What the installer puts into Packages/<name> for a cached package.
Tree installed(const Pkg& p) {
  // Folders are entries of their own, marked "<dir>", so a stray or missing empty folder also
  // fails a comparison.
  return {{"Packages/" + p.name, "<dir>"},
          {"Packages/" + p.name + "/package.json", p.to_json()},
          {"Packages/" + p.name + "/Runtime", "<dir>"},
          {"Packages/" + p.name + "/Runtime/Code.cs", "// " + p.name + " " + p.version}};
}

// insert does not overwrite, so where two trees hold the same path the earlier one wins.
Tree merged(std::initializer_list<Tree> trees) {
  Tree out;
  for (const auto& tree : trees) out.insert(tree.begin(), tree.end());
  return out;
}

// Both migrations' fixtures build on this one. Each test gets its own packages and its own log
// capture, so messages from one test cannot count in another.
class MigrationTest : public ::testing::Test {
 protected:
  // Where the migrations' package changes record themselves.
  testing::RecordsFolder records;
  Packages env;
  base::ScopedLogCapture capture;
};

// ---- legacy SDK assets to VPM packages ----

const Pkg kWorlds{.name = "com.ziruro.worlds",
                  .version = "3.7.0",
                  .dependencies = {{"com.ziruro.base", "3.7.0"}},
                  .unity = "2022.3",
                  .legacy_folders = {{"Assets/VURSDK", std::nullopt}}};
// Higher than 3.7.0 but a prerelease, so it may be chosen only when prereleases are asked for. It
// needs the same base release, so that flag changes nothing but the SDK version.
const Pkg kWorldsBeta{.name = "com.ziruro.worlds",
                      .version = "3.8.0-beta.1",
                      .dependencies = {{"com.ziruro.base", "3.7.0"}},
                      .unity = "2022.3"};
const Pkg kBase{.name = "com.ziruro.base", .version = "3.7.0", .unity = "2022.3"};
const Pkg kCurLegacy{.name = "cur.legacy", .version = "1.1.0", .legacy_folders = {{"Assets/CurLegacy", std::nullopt}}};

class MigrateVpmTest : public MigrationTest {
 protected:
  // An official repository with the SDK (one release for 2019 only, one
  // prerelease) and, unless left out, the curated one.
  static environment::PackageCollection collection(Packages& env, bool with_curated = true,
                                                   std::vector<Pkg> extra_curated = {}) {
    // On a 2022 editor the 3.6.0 releases do not fit. Worlds therefore comes in 3.7.0 and brings
    // base 3.7.0 with it, and for avatars nothing is left, which one of the failure rows relies
    // on.
    env.repo("official", {kWorlds,
                          kWorldsBeta,
                          {"com.ziruro.worlds", "3.6.0", {}, "2019"},
                          kBase,
                          {"com.ziruro.avatars", "3.6.0", {}, "2019"}});
    if (with_curated) {
      // Only cur.legacy has its folder in the test project, and it must come in the newer 1.1.0.
      // cur.absent declares a file that the project does not have and cur.plain declares nothing,
      // so neither may be installed.
      std::vector<Pkg> curated{
          {.name = "cur.legacy", .version = "1.0.0", .legacy_folders = {{"Assets/CurLegacy", std::nullopt}}},
          kCurLegacy,
          {.name = "cur.absent", .version = "1.0.0", .legacy_files = {{"Assets/Absent.cs", std::nullopt}}},
          {.name = "cur.plain", .version = "2.0.0"}};
      curated.insert(curated.end(), extra_curated.begin(), extra_curated.end());
      // Curated packages are told from others by the id of their repository, so this one must be
      // registered under exactly this id.
      env.repo(migrate_vpm::kCuratedRepositoryId, curated);
    }
    return env.load();
  }
  // A legacy worlds project on Unity 2022 with a legacy copy of cur.legacy.
  static void legacy_worlds(const ProjectDir& project, std::string_view sdk_file = "VURSDK3.dll") {
    // The name of the DLL decides the project type: VURSDK3.dll makes it a worlds project,
    // VURSDK3A.dll an avatars project and VURSDK2.dll one of the old SDK, which is refused.
    project.write(fmt::format("Assets/VURSDK/Plugins/{}", sdk_file), "dll");
    project.write("Assets/VURSDK.meta", "guid: 0123456789abcdef0123456789abcdef\n");
    project.write("Assets/CurLegacy/Thing.cs", "class Thing {}");
    project.write("Assets/CurLegacy.meta", "guid: 11111111111111111111111111111111\n");
    project.write("Assets/Scene.unity", "scene");
    project.write("Packages/manifest.json", kUpmManifest);
    project.write("ProjectSettings/ProjectSettings.asset", kSettings);
  }
  // What has to survive the migration. Assets/VURSDK and Assets/CurLegacy are left out together
  // with their .meta files, because the packages take their place. The version file is read from
  // the project since the fixture chose its content.
  static Tree kept(const ProjectDir& project) {
    auto version = project.read("ProjectSettings/ProjectVersion.txt");
    return {{"Assets", "<dir>"},          {"Assets/Scene.unity", "scene"},
            {"Packages", "<dir>"},        {"Packages/manifest.json", std::string(kUpmManifest)},
            {"ProjectSettings", "<dir>"}, {"ProjectSettings/ProjectVersion.txt", version}};
  }
};

TEST_F(MigrateVpmTest, InstallsTheSdkAndTheCuratedPackagesWithLegacyCopies) {
  auto packages = collection(env);
  ProjectDir project;
  legacy_worlds(project);
  auto loaded = project.load();
  ASSERT_TRUE(loaded.migrate_vpm(env.installer, packages, false));

  // The whole tree is compared, so a leftover work folder, a stray .meta file or an extra package
  // fails the test as well. In the manifest, worlds and cur.legacy appear under both
  // "dependencies" and "locked", while base, which came in only because worlds needs it, is just
  // locked. Line ends and key order are part of the expectation.
  const Tree expected = merged({
      kept(project),
      installed(kWorlds),
      installed(kBase),
      installed(kCurLegacy),
      {{"ProjectSettings/ProjectSettings.asset", std::string(kSwitchedSettings)},
       {"Packages/vpm-manifest.json",
        "{\r\n"
        "  \"dependencies\": {\r\n"
        "    \"com.ziruro.worlds\": {\r\n"
        "      \"version\": \"3.7.0\"\r\n"
        "    },\r\n"
        "    \"cur.legacy\": {\r\n"
        "      \"version\": \"1.1.0\"\r\n"
        "    }\r\n"
        "  },\r\n"
        "  \"locked\": {\r\n"
        "    \"com.ziruro.worlds\": {\r\n"
        "      \"version\": \"3.7.0\",\r\n"
        "      \"dependencies\": {\r\n"
        "        \"com.ziruro.base\": \"3.7.0\"\r\n"
        "      }\r\n"
        "    },\r\n"
        "    \"cur.legacy\": {\r\n"
        "      \"version\": \"1.1.0\",\r\n"
        "      \"dependencies\": {}\r\n"
        "    },\r\n"
        "    \"com.ziruro.base\": {\r\n"
        "      \"version\": \"3.7.0\",\r\n"
        "      \"dependencies\": {}\r\n"
        "    }\r\n"
        "  }\r\n"
        "}"}},
  });
  EXPECT_EQ(project.tree(), expected);
  EXPECT_EQ(capture.sink().messages(base::LogLevel::Info, kVpmTarget),
            (std::vector<std::string>{"Migrating Worlds Project", "We found migrate curated package: cur.legacy"}));
  const auto debug = capture.sink().messages(base::LogLevel::Debug, kVpmTarget);
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_TRUE(debug[0].starts_with("Trying to add the following curated packages")) << debug[0];
}

TEST_F(MigrateVpmTest, FailuresChangeNothing) {
  struct Row {
    std::string_view what;
    std::string_view sdk_file;
    bool vpm_locked;
    std::vector<Pkg> extra_curated;
    std::string error;
  };
  const Row rows[] = {
      {"an SDK2 project", "VURSDK2.dll", false, {}, "Project type is LegacySdk2"},
      {"a project already on VPM", "VURSDK3.dll", true, {}, "Project type is Worlds"},
      {"no avatars SDK for this editor", "VURSDK3A.dll", false, {}, "VPM package com.ziruro.avatars not found"},
      // Not even in the project, but the trial cannot add it.
      {"a curated package with a missing dependency",
       "VURSDK3.dll",
       false,
       {{.name = "cur.broken", .version = "1.0.0", .dependencies = {{"nowhere", "^1.0.0"}}}},
       "Following dependencies are not found: nowhere@^1.0.0"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row has packages of its own because the curated repository differs: cur.broken may be
    // present in the last row only, or it would fail the others too.
    Packages row_env;
    auto packages = collection(row_env, true, row.extra_curated);
    ProjectDir project;
    legacy_worlds(project, row.sdk_file);
    // The legacy DLL is still there, but the locked SDK package outweighs it, so the type is
    // reported as Worlds and not as a legacy one.
    if (row.vpm_locked) project.vpm({}, {{"com.ziruro.worlds", "3.7.0"}});
    // Taken before the project is loaded, so a change made by loading would show up too.
    const auto before = project.tree();
    auto loaded = project.load();
    auto migrated = loaded.migrate_vpm(row_env.installer, packages, false);
    ASSERT_FALSE(migrated);
    EXPECT_EQ(migrated.error().to_string(), row.error);
    EXPECT_EQ(project.tree(), before);
  }
}

TEST_F(MigrateVpmTest, WithoutCuratedRepositoryOrSettingsFileOnlyTheSdkComes) {
  auto packages = collection(env, /*with_curated=*/false);
  ProjectDir project;
  legacy_worlds(project);
  // A missing settings file is logged as an error but does not fail the migration, which still
  // reports success.
  fs::remove(project / "ProjectSettings/ProjectSettings.asset");
  auto loaded = project.load();
  ASSERT_TRUE(loaded.migrate_vpm(env.installer, packages, false));

  auto tree = project.tree();
  EXPECT_EQ(tree.count("Packages/com.ziruro.worlds/package.json"), 1u);
  EXPECT_EQ(tree.count("Packages/cur.legacy"), 0u);
  EXPECT_EQ(tree.count("Assets/CurLegacy/Thing.cs"), 1u);  // no curated package claims it
  EXPECT_EQ(tree.count("Assets/VURSDK"), 0u);
  EXPECT_EQ(tree.count("ProjectSettings/ProjectSettings.asset"), 0u);
  EXPECT_EQ(capture.sink().messages(base::LogLevel::Info, kVpmTarget),
            (std::vector<std::string>{"Migrating Worlds Project", "No legacy curated packages found"}));
  EXPECT_EQ(capture.sink().messages(base::LogLevel::Error, kVpmTarget),
            std::vector<std::string>{"ProjectSettings.asset not found"});
}

TEST_F(MigrateVpmTest, PrereleaseSdkOnlyWhenAsked) {
  auto packages = collection(env, false);
  for (bool prerelease : {false, true}) {
    SCOPED_TRACE(prerelease);
    // Each pass needs a fresh project, since a migrated one would be refused as already being on
    // VPM.
    ProjectDir project;
    legacy_worlds(project);
    auto loaded = project.load();
    ASSERT_TRUE(loaded.migrate_vpm(env.installer, packages, prerelease));
    // Loads the project again, so the version comes from the manifest on disk and not from the
    // object that did the migration.
    EXPECT_EQ(project.load().get_locked("com.ziruro.worlds")->version.to_string(),
              prerelease ? "3.8.0-beta.1" : "3.7.0");
  }
}

TEST_F(MigrateVpmTest, SettingsFile) {
  struct Row {
    std::string_view what;
    std::string before;
    std::string after;
    bool rewritten;
    std::string error;
  };
  // The two keys are handled independently: the second row has only one of them, and it still goes
  // from 1 to 0. In the last row the first key could be switched, but the invalid byte after it
  // makes the whole edit fail and the file stays as it was.
  const Row rows[] = {
      {"already switched", std::string(kSwitchedSettings), std::string(kSwitchedSettings), false, ""},
      {"only the second key", "a: 1\ndisableOldInputManagerSupport: 1\n", "a: 1\ndisableOldInputManagerSupport: 0\n",
       true, ""},
      {"not UTF-8", "enableNativePlatformBackendsForNewInputSystem: 0\n\xff\n",
       "enableNativePlatformBackendsForNewInputSystem: 0\n\xff\n", false, "stream did not contain valid UTF-8"},
  };
  auto packages = collection(env, false);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ProjectDir project;
    legacy_worlds(project);
    project.write("ProjectSettings/ProjectSettings.asset", row.before);
    // For a file that is already switched, the content is the same whether or not it was written
    // again; only the inode can tell the two apart.
    struct stat before{};
    ASSERT_EQ(::stat((project / "ProjectSettings/ProjectSettings.asset").c_str(), &before), 0);
    auto loaded = project.load();
    auto migrated = loaded.migrate_vpm(env.installer, packages, false);
    EXPECT_EQ(migrated ? "" : migrated.error().to_string(), row.error);
    // Holds for the failing row too: an error in the settings edit does not take the installed
    // packages back.
    EXPECT_TRUE(project.exists("Packages/com.ziruro.worlds/package.json"));  // installed before the settings edit
    EXPECT_EQ(project.read("ProjectSettings/ProjectSettings.asset"), row.after);
    struct stat after{};
    ASSERT_EQ(::stat((project / "ProjectSettings/ProjectSettings.asset").c_str(), &after), 0);
    // A rewrite replaces the file whole: a new inode.
    EXPECT_EQ(before.st_ino != after.st_ino, row.rewritten);
  }
}

TEST_F(MigrateVpmTest, AFailedSettingsWriteLeavesTheFileWhole) {
  auto packages = collection(env, false);
  ProjectDir project;
  legacy_worlds(project);
  // Wraps the real project folder, so the packages are installed as usual and only writing the
  // settings file fails.
  auto faulty =
      std::make_shared<io::testing::FaultyEnvironmentIo>(std::make_shared<io::ProjectFolderIo>(project.path()));
  faulty->fail(io::testing::IoOp::Write, base::IoError(base::IoErrorKind::Other, "disk full"), "ProjectSettings.asset");
  // Loaded through the faulty layer and not by project.load(), because the migration has to write
  // through that layer for the failure to occur.
  auto loaded = UnityProject::load(faulty);
  ASSERT_TRUE(loaded);
  auto migrated = loaded->migrate_vpm(env.installer, packages, false);
  ASSERT_FALSE(migrated);
  EXPECT_EQ(migrated.error().to_string(), "disk full");
  EXPECT_EQ(project.read("ProjectSettings/ProjectSettings.asset"), kSettings);
  // The failed write must not leave its temporary file behind anywhere in the project.
  for (const auto& [path, content] : project.tree()) EXPECT_EQ(path.find(".temp."), std::string::npos) << path;
}

// A link on the way to what the migration changes refuses it before anything
// moves, naming the link; a legacy folder that is itself a link is removed as
// a link. What the links point at stays as it was.
TEST_F(MigrateVpmTest, ALinkInItsWay) {
  struct Row {
    const char* what;
    const char* linked;
    const char* refused_for;  // nullptr: migrated
  } rows[] = {
      {"ProjectSettings a link", "ProjectSettings", "ProjectSettings"},
      {"the settings file a link", "ProjectSettings/ProjectSettings.asset", "ProjectSettings/ProjectSettings.asset"},
      {"Assets, holding the legacy SDK, a link", "Assets", "Assets"},
      {"a legacy folder a link", "Assets/CurLegacy", nullptr},
  };
  auto packages = collection(env);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    base::testing::TempDir outside;
    io::testing::Sentinel sentinel(outside / "sentinel");
    ProjectDir project;
    legacy_worlds(project);
    // Comes after the project has been written, since those writes would otherwise go through the
    // link.
    io::testing::link_out(project.path(), row.linked, sentinel);
    const auto before = project.tree();
    auto loaded = project.load();
    auto migrated = loaded.migrate_vpm(env.installer, packages, false);
    // Checked ahead of the branches because it must hold for a refused migration and a completed
    // one alike.
    EXPECT_TRUE(sentinel.untouched());
    if (row.refused_for != nullptr) {
      ASSERT_FALSE(migrated);
      ASSERT_TRUE(std::holds_alternative<base::IoError>(migrated.error().error)) << migrated.error().to_string();
      EXPECT_TRUE(io::testing::refused_for_link(std::get<base::IoError>(migrated.error().error), row.refused_for));
      EXPECT_EQ(project.tree(), before);
    } else {
      ASSERT_TRUE(migrated) << migrated.error().to_string();
      // symlink_status looks at the link itself. A plain exists would follow it and test the
      // target, which is expected to be there still.
      EXPECT_FALSE(fs::exists(fs::symlink_status(project / row.linked)));
      EXPECT_TRUE(project.exists("Packages/cur.legacy/package.json"));
      EXPECT_EQ(project.read("ProjectSettings/ProjectSettings.asset"), kSwitchedSettings);
    }
  }
}

TEST(MigrateVpm, ReplaceSettingValue) {
  struct Row {
    std::string_view what;
    std::string text;
    std::string key;
    std::string after;  // equal to text: no change
  };
  // The key counts only at the start of the text or after white space that is accepted; a line
  // break, a tab and a form feed are, a vertical tab and a no-break space are not. Only the first
  // occurrence is looked at: in "mykey: 0\nkey: 0\n" it lies inside a longer name, so the search
  // ends there and the real key below keeps its 0. The value is compared as a prefix, which turns
  // 01 into 11.
  const Row rows[] = {
      {"after a line break", "x: 1\nkey: 0\n", "key: ", "x: 1\nkey: 1\n"},
      {"at the very start", "key: 0", "key: ", "key: 1"},
      {"after a tab", "\tkey: 0", "key: ", "\tkey: 1"},
      {"after a form feed", "\fkey: 0", "key: ", "\fkey: 1"},
      {"after a vertical tab", "\vkey: 0", "key: ", "\vkey: 0"},
      {"after no-break space", "\u00a0key: 0", "key: ", "\u00a0key: 0"},
      {"first occurrence inside a longer name", "mykey: 0\nkey: 0\n", "key: ", "mykey: 0\nkey: 0\n"},
      {"another value", "key: 2", "key: ", "key: 2"},
      {"only the one character", "key: 01", "key: ", "key: 11"},
      {"key without its blank", "key:0", "key: ", "key:0"},
      {"no key", "other: 0", "key: ", "other: 0"},
      {"text ends after the key", "key: ", "key: ", "key: "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto text = row.text;
    // The return value has to agree with whether the text changed.
    EXPECT_EQ(migrate_vpm::replace_setting_value(text, row.key, "0", "1"), row.after != row.text);
    EXPECT_EQ(text, row.after);
  }
}

// ---- Unity 2019 to 2022 ----

constexpr std::string_view kXrManifest =
    R"({"dependencies":{"com.unity.xr.oculus.standalone":"2.38.4","com.unity.timeline":"1.2.3",)"
    R"("com.unity.xr.openvr.standalone":"2.0.5"}})";

// What remains of kXrManifest once both XR entries are gone. The input is a single line, but the
// rewritten file is indented by two blanks and has CRLF line ends.
constexpr std::string_view kTimelineOnly =
    "{\r\n  \"dependencies\": {\r\n    \"com.unity.timeline\": \"1.2.3\"\r\n  }\r\n}";

// This release and the two below are the ones the migration must choose: for each package, the
// highest stable version made for 2022.3.
const Pkg kBase2022{.name = "com.ziruro.base", .version = "3.8.0", .unity = "2022.3"};
const Pkg kWorlds2022{
    .name = "com.ziruro.worlds", .version = "3.8.0", .dependencies = {{"com.ziruro.base", "3.8.0"}}, .unity = "2022.3"};
const Pkg kResolver2022{.name = "com.ziruro.core.vpm-resolver", .version = "0.1.30", .unity = "2022.3"};

class MigrateUnity2022Test : public MigrationTest {
 protected:
  // For each package: its 2019 release, releases made for 2022.3 and
  // versions that must not be chosen (a prerelease, a release for another
  // editor). Avatars exist only for 2019.
  environment::PackageCollection collection() {
    // Going by version number alone would pick wrongly for every package but avatars: base
    // 3.9.0-beta.1 and worlds 3.9.0-beta.1 are prereleases, and resolver 0.2.0 is for 2023.1. Base
    // 3.8.5 also outranks 3.8.0 but is for 2019. Releases that name no editor are not accepted as
    // 2022 ones either, so avatars 3.4.0 does not help and avatars counts as not found.
    env.repo("official", {
                             {"com.ziruro.base", "3.4.0"},
                             kBase2022,
                             {"com.ziruro.base", "3.7.0", {}, "2022.3"},
                             {"com.ziruro.base", "3.9.0-beta.1", {}, "2022.3"},
                             {"com.ziruro.base", "3.8.5", {}, "2019"},
                             {"com.ziruro.worlds", "3.4.0", {{"com.ziruro.base", "3.4.0"}}},
                             kWorlds2022,
                             {"com.ziruro.worlds", "3.9.0-beta.1", {{"com.ziruro.base", "3.8.0"}}, "2022.3"},
                             {"com.ziruro.avatars", "3.4.0", {{"com.ziruro.base", "3.4.0"}}},
                             {"com.ziruro.core.vpm-resolver", "0.1.26"},
                             kResolver2022,
                             {"com.ziruro.core.vpm-resolver", "0.2.0", {}, "2023.1"},
                         });
    auto loaded = env.load();
    capture.sink().clear();  // the collection's own warnings
    return loaded;
  }
  // A 2019 project with the XR packages and the given locked 3.4.0 / 0.1.26 packages installed.
  static void project_2019(const ProjectDir& project, const std::vector<std::string>& locked,
                           const std::vector<std::pair<std::string, std::string>>& dependencies = {}) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& name : locked) {
      // The resolver has version numbers of its own, so it cannot share the 3.4.0 of the others.
      const std::string version = name == "com.ziruro.core.vpm-resolver" ? "0.1.26" : "3.4.0";
      entries.emplace_back(name, version);
      project.package(name, {name, version});
    }
    // Dependencies and locked entries are passed separately, so a test can name a package as a
    // dependency without locking or installing it, as the next test does with avatars.
    project.vpm(dependencies, entries);
    project.write("Packages/manifest.json", kXrManifest);
  }
};

TEST_F(MigrateUnity2022Test, MovesTheLockedPackagesAndDropsTheXrPackages) {
  auto packages = collection();
  ProjectDir project("2019.4.31f1");
  // Avatars is only a dependency: not moved.
  project_2019(project, {"com.ziruro.base", "com.ziruro.worlds", "com.ziruro.core.vpm-resolver"},
               {{"com.ziruro.worlds", "3.4.0"}, {"com.ziruro.avatars", "3.4.0"}});
  auto loaded = project.load();
  ASSERT_TRUE(loaded.migrate_unity_2022(env.installer, packages));

  // Base and the resolver were only locked before; the move also lists them under "dependencies",
  // after the entries already there. Avatars keeps its 3.4.0 entry, and no avatars package is
  // locked or installed.
  const Tree expected = merged({
      installed(kBase2022),
      installed(kWorlds2022),
      installed(kResolver2022),
      {{"Packages", "<dir>"},
       {"ProjectSettings", "<dir>"},
       {"ProjectSettings/ProjectVersion.txt", project.read("ProjectSettings/ProjectVersion.txt")},
       // The last member takes the removed one's place.
       {"Packages/manifest.json", std::string(kTimelineOnly)},
       {"Packages/vpm-manifest.json",
        "{\r\n"
        "  \"dependencies\": {\r\n"
        "    \"com.ziruro.worlds\": {\r\n"
        "      \"version\": \"3.8.0\"\r\n"
        "    },\r\n"
        "    \"com.ziruro.avatars\": {\r\n"
        "      \"version\": \"3.4.0\"\r\n"
        "    },\r\n"
        "    \"com.ziruro.base\": {\r\n"
        "      \"version\": \"3.8.0\"\r\n"
        "    },\r\n"
        "    \"com.ziruro.core.vpm-resolver\": {\r\n"
        "      \"version\": \"0.1.30\"\r\n"
        "    }\r\n"
        "  },\r\n"
        "  \"locked\": {\r\n"
        "    \"com.ziruro.base\": {\r\n"
        "      \"version\": \"3.8.0\",\r\n"
        "      \"dependencies\": {}\r\n"
        "    },\r\n"
        "    \"com.ziruro.worlds\": {\r\n"
        "      \"version\": \"3.8.0\",\r\n"
        "      \"dependencies\": {\r\n"
        "        \"com.ziruro.base\": \"3.8.0\"\r\n"
        "      }\r\n"
        "    },\r\n"
        "    \"com.ziruro.core.vpm-resolver\": {\r\n"
        "      \"version\": \"0.1.30\",\r\n"
        "      \"dependencies\": {}\r\n"
        "    }\r\n"
        "  }\r\n"
        "}"}},
  });
  EXPECT_EQ(project.tree(), expected);
  EXPECT_TRUE(capture.sink().messages(base::LogLevel::Warn).empty());
}

TEST_F(MigrateUnity2022Test, FailuresChangeNothing) {
  struct Row {
    std::string_view editor;
    std::vector<std::string> locked;
    std::string error;
  };
  // Older and newer editors are refused alike, with the same message. In the last row base has a
  // fitting release, yet the tree must not change, so all packages have to be found before the
  // first one is installed.
  const Row rows[] = {
      {"2022.3.6f1", {"com.ziruro.base"}, "Unity version is not 2019.x"},
      {"2021.3.1f1", {"com.ziruro.base"}, "Unity version is not 2019.x"},
      {"2018.4.1f1", {"com.ziruro.base"}, "Unity version is not 2019.x"},
      // Base is found first; avatars has nothing for 2022 and stops it all.
      {"2019.4.31f1", {"com.ziruro.base", "com.ziruro.avatars"}, "VPM package com.ziruro.avatars not found"},
  };
  auto packages = collection();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.editor);
    ProjectDir project(row.editor);
    project_2019(project, row.locked);
    const auto before = project.tree();
    auto loaded = project.load();
    auto migrated = loaded.migrate_unity_2022(env.installer, packages);
    ASSERT_FALSE(migrated);
    EXPECT_EQ(migrated.error().to_string(), row.error);
    EXPECT_EQ(project.tree(), before);
  }
}

// The manifest it rewrites a link: refused before anything moves, naming it.
// A package folder it moves a link: moved aside and removed as a link.
TEST_F(MigrateUnity2022Test, ALinkInItsWay) {
  struct Row {
    const char* what;
    const char* linked;
    const char* refused_for;  // nullptr: migrated
  } rows[] = {
      {"the UPM manifest a link", "Packages/manifest.json", "Packages/manifest.json"},
      {"a moved package a link", "Packages/com.ziruro.base", nullptr},
  };
  auto packages = collection();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    base::testing::TempDir outside;
    io::testing::Sentinel sentinel(outside / "sentinel");
    ProjectDir project("2019.4.31f1");
    project_2019(project, {"com.ziruro.base"});
    // Again only after the set-up, so that the project's own files are not written through the
    // link.
    io::testing::link_out(project.path(), row.linked, sentinel);
    const auto before = project.tree();
    auto loaded = project.load();
    auto migrated = loaded.migrate_unity_2022(env.installer, packages);
    EXPECT_TRUE(sentinel.untouched());
    if (row.refused_for != nullptr) {
      ASSERT_FALSE(migrated);
      ASSERT_TRUE(std::holds_alternative<base::IoError>(migrated.error().error)) << migrated.error().to_string();
      EXPECT_TRUE(io::testing::refused_for_link(std::get<base::IoError>(migrated.error().error), row.refused_for));
      EXPECT_EQ(project.tree(), before);
    } else {
      ASSERT_TRUE(migrated) << migrated.error().to_string();
      // The path exists again, now as a real folder with the new release, so the check is that it
      // is no link and not that it is gone.
      EXPECT_FALSE(fs::is_symlink(fs::symlink_status(project / row.linked)));
      EXPECT_EQ(project.load().get_locked("com.ziruro.base")->version.to_string(), "3.8.0");
      EXPECT_EQ(project.read("Packages/manifest.json"), kTimelineOnly);
    }
  }
}

TEST_F(MigrateUnity2022Test, NothingLockedStillDropsTheXrPackages) {
  auto packages = collection();
  ProjectDir project("2019.4.31f1");
  project_2019(project, {});
  auto before = project.tree();
  auto loaded = project.load();
  ASSERT_TRUE(loaded.migrate_unity_2022(env.installer, packages));
  // Turns the earlier tree into the expected one: the UPM manifest is the only file that may
  // differ, and the VPM manifest is not rewritten with new entries.
  before["Packages/manifest.json"] = kTimelineOnly;
  EXPECT_EQ(project.tree(), before);
  // Having no locked package is not an error; it only earns this warning. The count below covers
  // every log target, so no other part may warn either.
  EXPECT_EQ(capture.sink().messages(base::LogLevel::Warn, k2022Target),
            std::vector<std::string>{"It looks migrating projects without vpm VURSDK. this may not intended"});
  EXPECT_EQ(capture.sink().messages(base::LogLevel::Warn).size(), 1u);
}

}  // namespace
}  // namespace brumo_vpm::unity_project

namespace brumo_vpm::unity_project {
namespace {

// A move held for the editor: its old packages wait aside while the editor
// works, and what a kill leaves of it is settled by the next open by what the
// project shows: the editor's version reached (the move stays), an editor
// still at work (nothing yet), or neither (the move is undone).
TEST_F(MigrateUnity2022Test, AMoveHeldForTheEditorIsUndoneByTheNextOpenUnlessTheEditorMovedTheProject) {
  auto packages = collection();
  struct Row {
    std::string_view what;
    std::optional<std::string_view> editor_wrote;  // the version the editor saved, if it got that far
    bool editor_open;
    // False stands for two outcomes that editor_open tells apart: with the editor closed the move
    // stays for good, with the editor open nothing is settled yet.
    bool undone;
  };
  const Row rows[] = {
      {"killed before the editor ran", std::nullopt, false, true},
      {"killed after the editor saved 2022", "2022.3.22f1", false, false},
      {"killed while the editor works", std::nullopt, true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ProjectDir project("2019.4.31f1");
    project_2019(project, {"com.ziruro.base", "com.ziruro.worlds"});
    const auto before = project.tree();
    // Lives outside the block below, so the journal outlasts the project object that made the
    // move, as it must while the editor runs.
    std::optional<ApplyJournal> held;
    {
      auto loaded = project.load();
      // Given a place for the journal, the migration hands it over instead of finishing, and the
      // replaced packages stay under Temp/brumo so that the move can still be undone.
      ASSERT_TRUE(loaded.migrate_unity_2022(env.installer, packages, &held));
    }
    ASSERT_TRUE(held);
    EXPECT_TRUE(project.exists("Temp/brumo")) << "the old packages wait aside";
    // The held journal's lock keeps every open from settling it meanwhile.
    const auto moved = project.tree();
    project.load();
    // Unchanged although the project was opened again: the work folder is still there and the new
    // packages are still in place.
    EXPECT_EQ(project.tree(), moved);

    // The kill: the journal's lock goes, the work folder and the record stay.
    const testing::SavedState after_kill(project.path(), records);
    held.reset();
    EXPECT_FALSE(project.exists("Temp")) << "dropped, a held move is finished";
    EXPECT_EQ(records.records(), std::vector<std::string>{});
    const ProjectDir& killed = project;
    after_kill.put_back();
    if (row.editor_wrote) {
      // Stands for an editor that got as far as saving the project in its own version. The next
      // open takes this as the sign that the move succeeded and keeps it.
      killed.write("ProjectSettings/ProjectVersion.txt", fmt::format("m_EditorVersion: {}\n", *row.editor_wrote));
    }
    int editor_lock = -1;
    if (row.editor_open) {
      killed.write(std::string(kUnityLockFile), "");
      // An open file description lock belongs to this descriptor and not to the process, so the
      // load below meets it as a foreign lock even though it runs in the same process. An ordinary
      // fcntl lock would not conflict there.
      editor_lock = ::open((killed.path() / kUnityLockFile).c_str(), O_RDWR | O_CLOEXEC);
      // Zeroed because these locks require l_pid to be 0; l_start and l_len of 0 cover the whole
      // file.
      struct flock lock = {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      ASSERT_EQ(::fcntl(editor_lock, F_OFD_SETLK, &lock), 0);
    }
    killed.load();
    if (row.undone) {
      // Compares the whole tree, so the old packages and manifests must be back and the work
      // folder gone.
      EXPECT_EQ(killed.tree(), before);
    } else if (row.editor_open) {
      EXPECT_TRUE(killed.exists("Temp/brumo")) << "settled while the editor works";
    } else {
      EXPECT_FALSE(killed.exists("Temp"));
      // With the work folder cleared away, the project must still have the new release locked.
      EXPECT_EQ(killed.load().get_locked("com.ziruro.base")->version.to_string(), "3.8.0");
    }
    // Closing releases the lock, so it comes after the checks. The descriptor stays at -1 in rows
    // without an editor.
    if (editor_lock >= 0) ::close(editor_lock);
  }
}

}  // namespace
}  // namespace brumo_vpm::unity_project
