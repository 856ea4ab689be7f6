/*
 * Runs the backup code on real projects built in temporary folders and checks the archives by
 * reading them back. A project is first written by a helper, then archived with a data folder that
 * holds the records of unfinished archives, and the sorted entry names are compared with a list
 * written out in the test. Where packages may be left out, a second helper builds the collection
 * of what the user can still download or copy. Log captures are opened before the call under test,
 * because the warnings and progress lines are part of the expected result.
 */
#include "app/backup/backup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/testing/fifo_and_socket.hpp"
#include "base/testing/temp_dir.hpp"
#include "core/environment/settings.hpp"
#include "core/io/environment_io.hpp"
#include "core/io/temporary_entry.hpp"
#include "core/utils/leftover_files.hpp"
#include "core/zip/testing/archive_check.hpp"

namespace quelb::backup {
namespace {

namespace fs = std::filesystem;
namespace zip = brumo_vpm::zip;
using base::IoErrorKind;
using compressor::CompressionMethod;
using compressor::DeflateOption;

// Each row pairs a setting's text with the method and level it must give and says whether a
// warning is due. The text is matched as a whole: "zip" is no shorthand, and the leading space in
// " zip-best" makes it unknown, so both end as fast Deflate with a warning, while "default" gives
// the same format silently.
TEST(BackupTest, FormatsAndTheirFallback) {
  struct Row {
    const char* text;
    BackupFormat format;
    bool warns;
  };
  const std::vector<Row> rows = {
      {"zip-store", {CompressionMethod::Stored, DeflateOption::Fast}, false},
      {"zip-best", {CompressionMethod::Deflate, DeflateOption::Maximum}, false},
      {"zip-fast", {CompressionMethod::Deflate, DeflateOption::Fast}, false},
      {"default", {CompressionMethod::Deflate, DeflateOption::Fast}, false},
      {"zip", {CompressionMethod::Deflate, DeflateOption::Fast}, true},
      {"", {CompressionMethod::Deflate, DeflateOption::Fast}, true},
      {" zip-best", {CompressionMethod::Deflate, DeflateOption::Fast}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    // A new capture for each row keeps the warning of one row from being counted in the next.
    base::ScopedLogCapture capture;
    EXPECT_EQ(backup_format(row.text), row.format);
    const auto warnings = capture.sink().messages(base::LogLevel::Warn);
    if (row.warns) {
      EXPECT_EQ(warnings,
                std::vector<std::string>{"unknown backup format: " + std::string(row.text) + ", using zip-fast"});
    } else {
      EXPECT_TRUE(warnings.empty());
    }
  }
}

TEST(BackupTest, ArchiveNamesAndDurations) {
  std::tm t{};
  // std::tm counts years from 1900 and months from 0, so 124 and 4 mean May 2024 and must come out
  // as "2024-05". The time is joined with hyphens because a colon is not allowed in file names
  // everywhere, and the dot within the project's name must stay.
  t.tm_year = 2024 - 1900;
  t.tm_mon = 4;
  t.tm_mday = 1;
  t.tm_hour = 13;
  t.tm_min = 45;
  t.tm_sec = 7;
  EXPECT_EQ(archive_file_name("My.Avatar", t), "My.Avatar-2024-05-01T13-45-07.zip");

  using std::chrono::nanoseconds;
  struct Row {
    std::int64_t ns;
    const char* text;
  };
  // The largest unit that gives at least 1 is used, and trailing zeros of the fraction are
  // dropped: 3,204,157,700 ns is 3.2041577s, while 250,000,000 ns is still below a second and
  // becomes 250ms. Zero has no such unit and is given in nanoseconds.
  const std::vector<Row> rows = {
      {3'204'157'700, "3.2041577s"}, {12'000'000'000, "12s"}, {1'000'000'000, "1s"}, {250'000'000, "250ms"},
      {1'500'000, "1.5ms"},          {12'000, "12µs"},        {800, "800ns"},        {0, "0ns"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(format_duration(nanoseconds(row.ns)), row.text);
  }
}

// The locked package com.example.tool 1.0.0 is also installed under Packages, so a test can ask
// whether it is left out. Of the two files in Library, the expected lists name
// LastSceneManagerSetup.txt alone; ArtifactDB must not reach an archive.
void make_project(const base::testing::TempDir& dir) {
  dir.write("P/Assets/a.txt", "a");
  dir.write("P/Library/LastSceneManagerSetup.txt", "scene");
  dir.write("P/Library/ArtifactDB", std::string(100000, 'x'));
  dir.write("P/Packages/vpm-manifest.json", R"({"dependencies":{},"locked":{"com.example.tool":{"version":"1.0.0"}}})");
  dir.write("P/Packages/manifest.json", "{}");
  dir.write("P/Packages/com.example.tool/package.json", R"({"name":"com.example.tool","version":"1.0.0"})");
  dir.write("P/ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
}

std::vector<std::string> names_in_archive(const fs::path& archive) {
  auto read = zip::testing::read_archive(archive);
  EXPECT_TRUE(read) << read.error().describe();
  std::vector<std::string> out;
  for (const auto& e : *read) out.push_back(*e.entry.name);
  // Sorting frees the comparisons from the order of the walk, so an expected list has to be sorted
  // by bytes too.
  std::sort(out.begin(), out.end());
  return out;
}

// A repository's cache file offering `versions` (name, version) and a user
// package folder, loaded as the program loads them: what a backup leaves out.
brumo_vpm::environment::PackageCollection offered_packages(
    const base::testing::TempDir& dir, const std::vector<std::pair<std::string, std::string>>& versions,
    const std::pair<std::string, std::string>& user_package) {
  // Versions are gathered by package name first, since all versions of a package belong in one
  // "versions" object. The tool's 1.0.0 and 1.1.0 thus become two members under a single
  // "com.example.tool" key instead of two keys of the same name.
  std::map<std::string, std::string> by_name;
  for (const auto& [name, version] : versions) {
    auto& list = by_name[name];
    // A comma goes before every member but the first. Doubled braces are fmt's way of writing a
    // literal brace, here and in the formats below.
    list += fmt::format(R"({}"{}":{{"name":"{}","version":"{}"}})", list.empty() ? "" : ",", version, name, version);
  }
  std::string packages;
  for (const auto& [name, list] : by_name) {
    packages += fmt::format(R"({}"{}":{{"versions":{{{}}}}})", packages.empty() ? "" : ",", name, list);
  }
  brumo_vpm::environment::Settings settings;
  // Both built-in repositories are switched off, so the collection offers what the arguments name
  // and nothing else, and the result does not hang on outside data.
  settings.brumo.ignore_official_repository = true;
  settings.brumo.ignore_curated_repository = true;
  brumo_vpm::environment::UserRepoSetting repository;
  repository.local_path =
      dir.write("data/Repos/offered.json", fmt::format(R"({{"repo":{{"id":"offered","packages":{{{}}}}}}})", packages));
  settings.vpm.user_repos.push_back(repository);
  const auto& [name, version] = user_package;
  dir.write("user/" + name + "/package.json", fmt::format(R"({{"name":"{}","version":"{}"}})", name, version));
  // The setting names the package's own folder, the one that holds package.json, not the "user"
  // folder above it.
  settings.vpm.user_package_folders.push_back(dir / "user" / name);
  auto collection =
      brumo_vpm::environment::PackageCollection::load(settings, brumo_vpm::io::DefaultEnvironmentIo(dir / "data"));
  EXPECT_TRUE(collection) << collection.error().describe();
  // A failed load has already been recorded by the expectation above; the empty collection lets
  // the caller go on without reading a value that is not there.
  return collection ? std::move(*collection) : brumo_vpm::environment::PackageCollection();
}

// Archives the same project twice, first with no collection and then with one, and compares both
// results with a shared list of entries. The four installed packages cover the cases: offered at
// the locked version, offered at another version, offered by a user folder, and not offered.
TEST(BackupTest, BacksUpWithoutTheLibraryAndOnRequestThePackagesThatCanBeHadAgain) {
  base::testing::TempDir dir;
  const brumo_vpm::io::DefaultEnvironmentIo data(dir / "data");
  make_project(dir);
  // Locked beside com.example.tool 1.0.0: a package whose repository has
  // moved on to a newer version, one only the user's own folder offers, and
  // one that nothing the user has offers.
  dir.write("P/Packages/vpm-manifest.json",
            R"({"dependencies":{},"locked":{"com.example.tool":{"version":"1.0.0"},)"
            R"("com.example.gestures":{"version":"1.2.0"},"com.example.local":{"version":"0.1.0"},)"
            R"("com.example.nowhere":{"version":"3.0.0"}}})");
  for (const auto& [name, version] : std::vector<std::pair<std::string, std::string>>{
           {"com.example.gestures", "1.2.0"}, {"com.example.local", "0.1.0"}, {"com.example.nowhere", "3.0.0"}}) {
    dir.write("P/Packages/" + name + "/package.json", fmt::format(R"({{"name":"{}","version":"{}"}})", name, version));
  }
  // For gestures 1.2.0 is locked but 1.3.0 is offered, so the locked version could not be fetched
  // again and has to stay in the archive. The tool's locked 1.0.0 is still offered beside 1.1.0,
  // and the local package is found in the user's folder, so these two may go.
  const auto collection = offered_packages(
      dir, {{"com.example.tool", "1.0.0"}, {"com.example.tool", "1.1.0"}, {"com.example.gestures", "1.3.0"}},
      {"com.example.local", "0.1.0"});
  // Entries that both archives must hold; folders end in a slash and have entries of their own.
  // Gestures and nowhere are listed here because they stay even when packages are excluded.
  const std::vector<std::string> common = {"Assets/",
                                           "Assets/a.txt",
                                           "Library/",
                                           "Library/LastSceneManagerSetup.txt",
                                           "Packages/",
                                           "Packages/com.example.gestures/",
                                           "Packages/com.example.gestures/package.json",
                                           "Packages/com.example.nowhere/",
                                           "Packages/com.example.nowhere/package.json",
                                           "Packages/manifest.json",
                                           "Packages/vpm-manifest.json",
                                           "ProjectSettings/",
                                           "ProjectSettings/ProjectVersion.txt"};
  for (const bool exclude : {false, true}) {
    SCOPED_TRACE(exclude);
    const fs::path archive = dir / (exclude ? "without.zip" : "with.zip");
    base::ScopedLogCapture capture;
    // A null collection asks for no exclusion at all, so every installed package is archived.
    ASSERT_TRUE(create_backup_archive(data, dir / "P", archive, exclude ? &collection : nullptr, {}));
    auto expected = common;
    // The two packages that can be had again are expected in the first archive alone, each as a
    // folder and its package.json.
    if (!exclude) {
      for (const char* name : {"com.example.tool", "com.example.local"}) {
        expected.push_back(fmt::format("Packages/{}/", name));
        expected.push_back(fmt::format("Packages/{}/package.json", name));
      }
    }
    // The names appended above stand after the ProjectSettings entries, out of order, while
    // names_in_archive returns a sorted list.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in_archive(archive), expected);
    EXPECT_EQ(zip::testing::tool_complaints(archive), "");
    const auto info = capture.sink().messages(base::LogLevel::Info);
    // This must stop the test on failure, because front and back may not be called on an empty
    // vector.
    ASSERT_FALSE(info.empty());
    EXPECT_EQ(info.front(), "Collecting files to backup " + (dir / "P").string() + "...");
    EXPECT_EQ(info.back(), "Creating backup archive for " + (dir / "P").string() + " finished!");
    // Looks for the exact log line about a package that stays although exclusion was asked for;
    // the id is the name and the locked version joined by "@".
    const auto kept = [&](std::string_view id) {
      return std::ranges::find(info, fmt::format("keeping {} in the backup: no repository offers that version", id)) !=
             info.end();
    };
    // Without a collection the package is archived as well, but no line explains it, since nothing
    // was to be left out. The line is therefore expected in the second run alone.
    EXPECT_EQ(kept("com.example.gestures@1.2.0"), exclude);
    EXPECT_EQ(kept("com.example.nowhere@3.0.0"), exclude);
    // The tool is never reported: in the first run nothing is excluded, and in the second it is
    // left out rather than kept.
    EXPECT_FALSE(kept("com.example.tool@1.0.0"));
  }
}

// Neither a FIFO nor a socket can be read as a file: like links they stay out
// of the archive with a warning, and the backup goes on.
TEST(BackupTest, SpecialFilesAreLeftOutWithAWarning) {
  base::testing::TempDir dir;
  const brumo_vpm::io::DefaultEnvironmentIo data(dir / "data");
  make_project(dir);
  // Opening a FIFO for reading blocks until some process opens it for writing, and none does here,
  // so a backup that tried to read it would hang instead of failing.
  base::testing::make_fifo(dir / "P/Assets/pipe");
  base::testing::make_unix_socket(dir / "P/ProjectSettings/editor.sock");
  // The link points to a file that is archived under its own name. Just the link is missing from
  // the list below, not its target.
  fs::create_symlink(dir / "P/Assets/a.txt", dir / "P/Assets/link.txt");
  const fs::path archive = dir / "P.zip";
  base::ScopedLogCapture capture;
  auto made = create_backup_archive(data, dir / "P", archive, nullptr, {});
  ASSERT_TRUE(made) << made.error().error().describe();

  EXPECT_EQ(names_in_archive(archive),
            (std::vector<std::string>{
                "Assets/", "Assets/a.txt", "Library/", "Library/LastSceneManagerSetup.txt", "Packages/",
                "Packages/com.example.tool/", "Packages/com.example.tool/package.json", "Packages/manifest.json",
                "Packages/vpm-manifest.json", "ProjectSettings/", "ProjectSettings/ProjectVersion.txt"}));
  EXPECT_EQ(zip::testing::tool_complaints(archive), "");
  auto warnings = capture.sink().messages(base::LogLevel::Warn);
  // The order in which a folder's entries are met is not fixed, so the warnings are sorted. In
  // byte order "special" comes before "symlink", which puts the link last.
  std::sort(warnings.begin(), warnings.end());
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "skipping special file: " + (dir / "P/Assets/pipe").string(),
                          "skipping special file: " + (dir / "P/ProjectSettings/editor.sock").string(),
                          "skipping symlink: " + (dir / "P/Assets/link.txt").string(),
                      }));
}

TEST(BackupTest, TheSecondBackupOfTheSameNameFails) {
  base::testing::TempDir dir;
  const brumo_vpm::io::DefaultEnvironmentIo data(dir / "data");
  make_project(dir);
  // Archive names carry the time to the second, so two backups of one project within the same
  // second would ask for the same name, as the two calls below do.
  const fs::path archive = dir / "P-2024-05-01T13-45-07.zip";
  ASSERT_TRUE(create_backup_archive(data, dir / "P", archive, nullptr, {}));
  // The bytes are taken before the second attempt, so that the comparison below shows that the
  // failed call left the finished archive as it was.
  const std::string first = base::testing::TempDir::read_file(archive);
  auto second = create_backup_archive(data, dir / "P", archive, nullptr, {});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().error().kind(), IoErrorKind::AlreadyExists);
  EXPECT_EQ(base::testing::TempDir::read_file(archive), first);

  // A project folder that does not exist is reported as a file system error, and no archive
  // appears under the name asked for.
  auto missing = create_backup_archive(data, dir / "Missing", dir / "m.zip", nullptr, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), compressor::CompressorError::Kind::Io);
  EXPECT_EQ(missing.error().error().kind(), IoErrorKind::NotFound);
  EXPECT_FALSE(fs::exists(dir / "m.zip"));
}

// The start-up sweep beside a backup: what a killed backup left goes, a
// backup under way keeps its archive, and finished ones stay, as do files
// that only look like a temporary archive.
TEST(BackupTest, TheSweepRemovesWhatAKilledBackupLeftAndKeepsOneUnderWay) {
  base::testing::TempDir dir;
  make_project(dir);
  const brumo_vpm::io::DefaultEnvironmentIo data(dir / "data");
  const fs::path folder = dir / "Backups";
  dir.write("Backups/P-2024-05-01T13-45-06.zip", "finished before");
  // This file and the record written next belong together: the record's name is the suffix after
  // "quelb-", and its content is the full path of the temporary archive. The sweep needs the
  // record to find the file.
  dir.write("Backups/.P-2024-05-01T13-45-07.zip.quelb-0123456789abcdef", "killed midway");
  dir.write(std::string("data/") + std::string(brumo_vpm::io::kUnfinishedFolder) + "/0123456789abcdef",
            (folder / ".P-2024-05-01T13-45-07.zip.quelb-0123456789abcdef").string());
  // No record names this file, so it must still be there at the end.
  dir.write("Backups/P-2024-05-01T13-45-05.zip.temp.0", "the user's, or another program's");

  // Several reports have a count above 0, but the sweep has to run once. If another report came
  // while it was running, call_once would make it wait, so the two vectors are filled by one
  // caller.
  std::once_flag once;
  std::vector<fs::path> swept_meanwhile;
  std::vector<std::string> during;
  compressor::ZipOptions options;
  options.progress = [&](const utils::FileCopyProgress& progress) {
    if (progress.proceed == 0) return;  // before the archive is begun
    std::call_once(once, [&] {
      // The sweep runs from within the backup's own progress report, when the temporary archive
      // and its record exist. The folder is listed straight afterwards, so the listing shows what
      // survived the sweep.
      swept_meanwhile = brumo_vpm::utils::remove_unfinished_entries(data);
      for (const auto& entry : fs::directory_iterator(folder)) during.push_back(entry.path().filename().string());
    });
  };
  auto made = create_backup_archive(data, dir / "P", folder / "P-2024-05-01T13-45-08.zip", nullptr, options);
  ASSERT_TRUE(made) << made.error().error().describe();
  // The whole result is compared: the killed backup's file must be the one path removed, and the
  // running backup's archive must not be among them.
  EXPECT_EQ(swept_meanwhile, std::vector<fs::path>{folder / ".P-2024-05-01T13-45-07.zip.quelb-0123456789abcdef"});
  // The suffix of the running backup's temporary name is not known here, so the file is recognised
  // by the part before it.
  EXPECT_EQ(std::ranges::count_if(
                during, [](const std::string& name) { return name.starts_with(".P-2024-05-01T13-45-08.zip.quelb-"); }),
            1);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  // The temporary name of the running backup has become its final name, and the earlier archive
  // and the unrelated file are untouched.
  EXPECT_EQ(left, (std::vector<std::string>{"P-2024-05-01T13-45-05.zip.temp.0", "P-2024-05-01T13-45-06.zip",
                                            "P-2024-05-01T13-45-08.zip"}));
  EXPECT_EQ(zip::testing::tool_complaints(folder / "P-2024-05-01T13-45-08.zip"), "");
  // Both records must be gone: the killed backup's with its file, and the finished backup's own
  // once its archive had its name.
  EXPECT_TRUE(fs::is_empty(dir / "data" / brumo_vpm::io::kUnfinishedFolder));
}

}  // namespace
}  // namespace quelb::backup
