/*
 * Checks how settings are loaded, saved and edited, across the main `settings.json`, its backup
 * and the program's own `brumo/settings.json`. Loading takes the main file, falls back to the
 * backup when the main one is absent or blank, and ends at defaults. Saving writes the main file
 * first and the backup after it. The file tests use a temporary directory, wrapped in a
 * fault-injecting layer where an error path is wanted; the remaining tests change records in
 * memory and cover reordering, admission of repositories, export and the formatting of durations.
 */
#include "core/environment/settings.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "base/testing/temp_dir.hpp"
#include "core/environment/elapsed.hpp"
#include "core/io/temporary_entry.hpp"
#include "core/io/testing/faulty_environment_io.hpp"
#include "core/repository/predefined_repositories.hpp"

namespace brumo_vpm::environment {
namespace {

using base::IoErrorKind;
using base::LogLevel;

class SettingsTest : public ::testing::Test {
 protected:
  // `io` is built from this directory's path, so the directory must be declared first.
  base::testing::TempDir dir;
  io::DefaultEnvironmentIo io{dir.path()};
  base::ScopedLogCapture capture;
};

TEST_F(SettingsTest, NeitherFileGivesDefaultsAndWritesNothing) {
  auto settings = Settings::load(io);
  ASSERT_TRUE(settings) << settings.error().describe();
  EXPECT_EQ(settings->vpm, VpmSettings{});
  EXPECT_EQ(settings->brumo, BrumoSettings{});
  EXPECT_EQ(capture.sink().messages(LogLevel::Debug),
            (std::vector<std::string>{"VpmSettings Configuration file not found at settings.json",
                                      "VpmSettings Configuration file not found at brumo/diz-settings-backup.json"}));
  // `nullopt` is distinct from `false`: these messages take no stand on being shown as a toast.
  for (const auto& entry : capture.sink().entries()) EXPECT_EQ(entry.toast, std::nullopt);
  // Loading alone must not create files or folders, not even the `brumo` folder of the backup.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(SettingsTest, BlankFileRecoversFromTheBackupWithoutProjects) {
  // The explicit length keeps the NUL bytes; from the literal alone the string would be empty.
  // Such a blank file counts as absent, which is what sends the load to the backup.
  dir.write("settings.json", std::string("\0\0 ", 3));
  dir.write("brumo/diz-settings-backup.json", R"({"userProjects":["/p"],"pathToUnityExe":"/u"})");
  auto settings = Settings::load(io);
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->vpm.path_to_unity_exe, "/u");
  // The project list is dropped on recovery although the backup has one, while other values such
  // as the Unity path are kept.
  EXPECT_FALSE(settings->vpm.user_projects);
  // Held in a local so that `begin`, `end` and the iterator found all belong to the same
  // container.
  auto entries = capture.sink().entries();
  auto toast = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.toast == true; });
  ASSERT_NE(toast, entries.end());
  EXPECT_EQ(toast->level, LogLevel::Warn);
  EXPECT_EQ(toast->target, "brumo_vpm::environment::settings");
  EXPECT_TRUE(toast->message.starts_with("Recovered settings from a brumo backup"));
}

TEST_F(SettingsTest, BrokenFilesFailTheLoad) {
  struct Row {
    std::string settings, backup, brumo;
    std::string message_start;
  };
  // A main file with broken JSON fails the load even though the first row has a valid backup: only
  // an absent or blank file leads to recovery. The second row gets as far as the backup and fails
  // there. For the program's own file a single space is already a syntax error, while the empty
  // text in the first two rows is accepted, as `ProgramSettingsFile` shows.
  const std::vector<Row> rows = {
      {"{", R"({})", "", "syntax error loading settings.json: EOF while parsing"},
      {"", "[", "", "syntax error loading brumo/diz-settings-backup.json: "},
      {"{}", "", " ", "syntax error loading brumo/settings.json: EOF while parsing"},
      {"{}", "", R"({"ignoreOfficialRepository":1})",
       "syntax error loading brumo/settings.json: ignoreOfficialRepository: "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message_start);
    base::testing::TempDir fresh;
    fresh.write("settings.json", row.settings);
    fresh.write("brumo/diz-settings-backup.json", row.backup);
    fresh.write("brumo/settings.json", row.brumo);
    // The temporary lives until the end of this full expression, which is long enough for the
    // load.
    auto settings = Settings::load(io::DefaultEnvironmentIo(fresh.path()));
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error().kind(), IoErrorKind::InvalidData);
    EXPECT_TRUE(settings.error().message().starts_with(row.message_start)) << settings.error().message();
  }
}

TEST_F(SettingsTest, ProgramSettingsFile) {
  struct Row {
    std::string text;
    bool official, curated, warned;
  };
  // An empty file means defaults. The warning follows the value and not the presence of a member:
  // in the second row both members are given, but only the one set to true warns, hence one
  // message. That row also starts with a byte order mark, which is skipped.
  const std::vector<Row> rows = {
      {"", false, false, false},
      {"\xEF\xBB\xBF{\"ignoreOfficialRepository\":true,\"ignoreCuratedRepository\":false}", true, false, true},
      {R"({"ignoreCuratedRepository":true})", false, true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    capture.sink().clear();
    dir.write("brumo/settings.json", row.text);
    auto brumo = load_brumo_settings(io);
    ASSERT_TRUE(brumo);
    EXPECT_EQ(brumo->ignore_official_repository, row.official);
    EXPECT_EQ(brumo->ignore_curated_repository, row.curated);
    EXPECT_EQ(capture.sink().messages(LogLevel::Warn).size(), row.warned ? 1u : 0u);
  }
}

TEST_F(SettingsTest, SaveWritesTheSameBytesToBothFiles) {
  // "zExtra" and "aExtra" are members the record does not know. Their order here is deliberately
  // not alphabetical, so that sorting on save would be noticed.
  dir.write("settings.json", R"({"zExtra":{"a":1},"userRepos":[],"aExtra":2,"pathToUnityExe":"x"})");
  auto settings = Settings::load(io);
  ASSERT_TRUE(settings);
  ASSERT_TRUE(settings->save(io));
  auto saved = dir.read("settings.json");
  EXPECT_EQ(saved, dir.read("brumo/diz-settings-backup.json"));
  EXPECT_FALSE(saved.ends_with("\n"));
  EXPECT_NE(saved.find("\r\n  \"pathToUnityExe\": \"x\",\r\n"), std::string::npos);
  auto repos = saved.find("\"userRepos\"");
  auto z = saved.find("\"zExtra\"");
  auto a = saved.find("\"aExtra\"");
  // "userRepos" is the last known member; the unknown ones follow it in the order they were read,
  // z before a.
  EXPECT_LT(repos, z);
  EXPECT_LT(z, a);
}

TEST_F(SettingsTest, FailedSaveLeavesTheBackupAlone) {
  auto faulty =
      std::make_shared<io::testing::FaultyEnvironmentIo>(std::make_shared<io::DefaultEnvironmentIo>(dir.path()));
  // Syncing the temporary file comes before it replaces the real one, so a failure here leaves the
  // old main file intact. The backup is written only after the main file has succeeded, so it must
  // not appear at all.
  faulty->fail(io::testing::IoOp::Sync, base::IoError(IoErrorKind::Other, "disk full"), "settings.json.temp");
  dir.write("settings.json", R"({"pathToUnityExe":"old"})");
  Settings settings;
  settings.vpm.path_to_unity_exe = "new";
  auto saved = settings.save(*faulty);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "disk full");
  EXPECT_EQ(dir.read("settings.json"), R"({"pathToUnityExe":"old"})");
  EXPECT_FALSE(std::filesystem::exists(dir / "brumo/diz-settings-backup.json"));
}

// Settings hold repository request headers: new files are owner only, and a
// file the user opened up or closed further keeps its mode.
TEST_F(SettingsTest, SaveMakesNewFilesOwnerOnlyAndKeepsTheModeOfReplacedOnes) {
  namespace fs = std::filesystem;
  Settings settings;
  ASSERT_TRUE(settings.save(io));
  EXPECT_EQ(fs::status(dir / "settings.json").permissions(), fs::perms(0600));
  EXPECT_EQ(fs::status(dir / "brumo/diz-settings-backup.json").permissions(), fs::perms(0600));
  // A save renames a new file over the old one, so the mode would fall back to 0600 if it were not
  // carried over. Using 0640 makes that visible.
  fs::permissions(dir / "settings.json", fs::perms(0640));
  ASSERT_TRUE(settings.save(io));
  EXPECT_EQ(fs::status(dir / "settings.json").permissions(), fs::perms(0640));
}

TEST_F(SettingsTest, RefusedRenameLeavesNoTemporaryFile) {
  auto faulty =
      std::make_shared<io::testing::FaultyEnvironmentIo>(std::make_shared<io::DefaultEnvironmentIo>(dir.path()));
  faulty->fail(io::testing::IoOp::Rename, base::IoError(IoErrorKind::Other, "refused"), "settings.json");
  dir.write("settings.json", R"({"pathToUnityExe":"old"})");
  Settings settings;
  auto saved = settings.save(*faulty);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "refused");
  EXPECT_EQ(dir.read("settings.json"), R"({"pathToUnityExe":"old"})");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  std::erase(names, "brumo");  // the folder of the records of temporary files
  EXPECT_EQ(names, std::vector<std::string>{"settings.json"});
  // Besides the temporary file itself, its record in this folder has to be gone after the refused
  // rename.
  EXPECT_TRUE(std::filesystem::is_empty(dir / io::kUnfinishedFolder));
}

// `local_path` copies the name before the last assignment moves it away; swapping the two lines
// would leave the path with a moved-from string. The entry has no URL and no id.
UserRepoSetting repo_named(std::string name) {
  UserRepoSetting entry;
  entry.local_path = name;
  entry.name = std::move(name);
  return entry;
}

// Dereferences the name without a check, so it is meant for entries made by `repo_named`.
std::vector<std::string> repo_names(const VpmSettings& settings) {
  std::vector<std::string> names;
  for (const auto& entry : settings.user_repos) names.push_back(*entry.name);
  return names;
}

TEST(SettingsMutations, ReorderUserRepos) {
  struct Row {
    std::vector<std::size_t> indices;
    std::vector<std::string> result;
  };
  // Listed indices go to the front in the given order and the rest keep theirs. For {5, 1, 1} the
  // 5 is past the end and skipped, the first 1 takes B, the second 1 is ignored, and A and C
  // follow. An empty list changes nothing.
  const std::vector<Row> rows = {
      {{2, 0}, {"C", "A", "B"}},
      {{5, 1, 1}, {"B", "A", "C"}},
      {{}, {"A", "B", "C"}},
      {{2, 1, 0}, {"C", "B", "A"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.indices));
    VpmSettings settings;
    settings.user_repos = {repo_named("A"), repo_named("B"), repo_named("C")};
    reorder_user_repos(settings, row.indices);
    EXPECT_EQ(repo_names(settings), row.result);
  }
}

TEST(SettingsMutations, RemovePrependAndNewEntry) {
  VpmSettings settings;
  settings.user_repos = {repo_named("A"), repo_named("B")};
  // Index 2 is one past the last of two entries: the result is empty and the list stays as it was.
  // A valid index returns the removed entry.
  EXPECT_FALSE(remove_user_repo(settings, 2));
  EXPECT_EQ(remove_user_repo(settings, 0)->name, "A");
  EXPECT_EQ(repo_names(settings), std::vector<std::string>{"B"});

  // An absent project list is created on the first insert. A project that is already listed is not
  // removed from its old place, so P ends up in the list twice.
  prepend_user_project(settings, "P");
  EXPECT_EQ(settings.user_projects, std::vector<std::string>{"P"});
  settings.user_projects = std::vector<std::string>{"X", "P"};
  prepend_user_project(settings, "P");
  EXPECT_EQ(settings.user_projects, (std::vector<std::string>{"P", "X", "P"}));

  auto url = *url::Url::parse("https://a.example/r.json");
  // Without a given id the URL serves as the id; a given id takes precedence; with neither, the id
  // stays absent.
  EXPECT_EQ(new_user_repo_setting("f", std::nullopt, url, std::nullopt).id, "https://a.example/r.json");
  EXPECT_EQ(new_user_repo_setting("f", std::nullopt, url, "given").id, "given");
  auto bare = new_user_repo_setting("f", "n", std::nullopt, std::nullopt);
  EXPECT_FALSE(bare.id);
  EXPECT_TRUE(bare.headers.empty());
}

TEST(SettingsAdmission, CanAddRemoteRepo) {
  using repository::RemoteRepository;
  struct Row {
    std::string url;
    std::string document;
    bool ignore_official, ignore_curated;
    bool allowed;
  };
  const std::string official(repository::kOfficialRepositoryUrl);
  const std::string curated(repository::kCuratedRepositoryUrl);
  // A repository is refused if its URL or its id is already known. The predefined ones count as
  // known by URL and by id, each only while its own ignore flag is off: ignoring the official
  // repository does not admit the curated one. A document without an id is admitted although an
  // entry without URL and id exists, since two absent values do not count as equal.
  const std::vector<Row> rows = {
      {"https://new.example/", R"({"id":"new"})", false, false, true},
      {"https://known.example/", R"({"id":"new"})", false, false, false},
      {"https://new.example/", R"({"id":"known.id"})", false, false, false},
      {"https://new.example/", R"({})", false, false, true},
      {official, R"({"id":"x"})", false, false, false},
      {official, R"({"id":"x"})", true, false, true},
      {curated, R"({"id":"x"})", true, false, false},
      {curated, R"({"id":"x"})", false, true, true},
      {"https://new.example/", R"({"id":"com.ziruro.repos.official"})", false, false, false},
      {"https://new.example/", R"({"id":"com.ziruro.repos.official"})", true, false, true},
      {"https://new.example/", R"({"id":"com.ziruro.repos.curated"})", false, true, true},
      {"https://new.example/", R"({"id":"com.ziruro.repos.curated"})", true, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url + " " + row.document);
    Settings settings;
    auto known = new_user_repo_setting("k", std::nullopt, *url::Url::parse("https://known.example/"), "known.id");
    settings.vpm.user_repos.push_back(known);
    settings.vpm.user_repos.push_back(repo_named("without url or id"));
    settings.brumo.ignore_official_repository = row.ignore_official;
    settings.brumo.ignore_curated_repository = row.ignore_curated;
    auto repo = RemoteRepository::parse(row.document);
    ASSERT_TRUE(repo);
    auto url = *url::Url::parse(row.url);
    EXPECT_EQ(settings.can_add_remote_repo(url, *repo), row.allowed);
    // Adding must reach the same verdict as asking. Two entries exist beforehand, so the count
    // becomes 3 when admitted and stays 2 when refused.
    EXPECT_EQ(settings.add_remote_repo_entry(url, std::nullopt, {}, *repo, "cache.json"), row.allowed);
    EXPECT_EQ(settings.vpm.user_repos.size(), row.allowed ? 3u : 2u);
  }
}

TEST(SettingsAdmission, PredefinedRepositoriesAreKnownByTheirConfiguredUrls) {
  Settings settings;
  settings.predefined_repositories = {*url::Url::parse("https://mirror.example/official"),
                                      *url::Url::parse("https://mirror.example/curated")};
  auto repo = *repository::RemoteRepository::parse(R"({"id":"x"})");
  // With other addresses configured, those are the ones refused, and the built-in official address
  // is treated like any other URL.
  const std::vector<std::pair<std::string, bool>> rows = {
      {"https://mirror.example/official", false},
      {"https://mirror.example/curated", false},
      {std::string(repository::kOfficialRepositoryUrl), true},
  };
  for (const auto& [text, allowed] : rows) {
    EXPECT_EQ(settings.can_add_remote_repo(*url::Url::parse(text), repo), allowed) << text;
  }
}

TEST(SettingsExport, OnlyRepositoriesWithAUrl) {
  Settings settings;
  settings.vpm.user_repos.push_back(
      new_user_repo_setting("a", std::nullopt, *url::Url::parse("https://a.example/"), {}));
  settings.vpm.user_repos.push_back(repo_named("no url"));
  auto with_headers = new_user_repo_setting("b", std::nullopt, *url::Url::parse("https://b.example/"), {});
  with_headers.headers.insert_or_assign("K", "v 1");
  settings.vpm.user_repos.push_back(with_headers);
  // A repository without headers is exported as its bare URL, one with headers as an add link.
  // There the header becomes "K:v 1" in a `headers[]` parameter, with brackets and colon
  // percent-encoded and the space written as a plus sign. Every line ends in a newline, and the
  // entry without a URL is left out.
  EXPECT_EQ(settings.export_repositories(),
            "https://a.example/\ndiz://vpm/addRepo?url=https%3A%2F%2Fb.example%2F&headers%5B%5D=K%3Av+1\n");
  EXPECT_EQ(Settings{}.export_repositories(), "");
}

TEST(Elapsed, Units) {
  using std::chrono::nanoseconds;
  // The unit is the largest one in which the value is at least 1, and trailing zeros of the
  // fraction are cut: 1500 ns is 1.5µs. The last row shows that all nine decimals survive when
  // they are needed.
  const std::vector<std::pair<std::int64_t, std::string>> rows = {
      {0, "0ns"},
      {850, "850ns"},
      {1500, "1.5µs"},
      {12'500'000, "12.5ms"},
      {2'000'000'000, "2s"},
      {1'000'000'001, "1.000000001s"},
  };
  for (const auto& [ns, text] : rows) EXPECT_EQ(format_elapsed(nanoseconds(ns)), text);
}

}  // namespace
}  // namespace brumo_vpm::environment
