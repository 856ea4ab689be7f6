#include "app/backup/backup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "base/log.hpp"
#include "base/testing/fifo_and_socket.hpp"
#include "base/testing/temp_dir.hpp"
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
  const std::vector<Row> rows = {
      {3'204'157'700, "3.2041577s"}, {12'000'000'000, "12s"}, {1'000'000'000, "1s"}, {250'000'000, "250ms"},
      {1'500'000, "1.5ms"},          {12'000, "12µs"},        {800, "800ns"},        {0, "0ns"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(format_duration(nanoseconds(row.ns)), row.text);
  }
}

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
  std::sort(out.begin(), out.end());
  return out;
}

TEST(BackupTest, BacksUpWithoutTheLibraryAndOptionallyThePackages) {
  base::testing::TempDir dir;
  const brumo_vpm::io::DefaultEnvironmentIo data(dir / "data");
  make_project(dir);
  const std::vector<std::string> common = {"Assets/",
                                           "Assets/a.txt",
                                           "Library/",
                                           "Library/LastSceneManagerSetup.txt",
                                           "Packages/",
                                           "Packages/manifest.json",
                                           "Packages/vpm-manifest.json",
                                           "ProjectSettings/",
                                           "ProjectSettings/ProjectVersion.txt"};
  for (const bool exclude : {false, true}) {
    SCOPED_TRACE(exclude);
    const fs::path archive = dir / (exclude ? "without.zip" : "with.zip");
    base::ScopedLogCapture capture;
    ASSERT_TRUE(create_backup_archive(data, dir / "P", archive, exclude, {}));
    auto expected = common;
    if (!exclude) {
      expected.push_back("Packages/com.example.tool/");
      expected.push_back("Packages/com.example.tool/package.json");
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in_archive(archive), expected);
    EXPECT_EQ(zip::testing::tool_complaints(archive), "");
    const auto info = capture.sink().messages(base::LogLevel::Info);
    ASSERT_FALSE(info.empty());
    EXPECT_EQ(info.front(), "Collecting files to backup " + (dir / "P").string() + "...");
    EXPECT_EQ(info.back(), "Creating backup archive for " + (dir / "P").string() + " finished!");
  }
}

// Neither a FIFO nor a socket can be read as a file: like links they stay out
// of the archive with a warning, and the backup goes on.
TEST(BackupTest, SpecialFilesAreLeftOutWithAWarning) {
  base::testing::TempDir dir;
  const brumo_vpm::io::DefaultEnvironmentIo data(dir / "data");
  make_project(dir);
  base::testing::make_fifo(dir / "P/Assets/pipe");
  base::testing::make_unix_socket(dir / "P/ProjectSettings/editor.sock");
  fs::create_symlink(dir / "P/Assets/a.txt", dir / "P/Assets/link.txt");
  const fs::path archive = dir / "P.zip";
  base::ScopedLogCapture capture;
  auto made = create_backup_archive(data, dir / "P", archive, true, {});
  ASSERT_TRUE(made) << made.error().error().describe();

  EXPECT_EQ(names_in_archive(archive),
            (std::vector<std::string>{"Assets/", "Assets/a.txt", "Library/", "Library/LastSceneManagerSetup.txt",
                                      "Packages/", "Packages/manifest.json", "Packages/vpm-manifest.json",
                                      "ProjectSettings/", "ProjectSettings/ProjectVersion.txt"}));
  EXPECT_EQ(zip::testing::tool_complaints(archive), "");
  auto warnings = capture.sink().messages(base::LogLevel::Warn);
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
  const fs::path archive = dir / "P-2024-05-01T13-45-07.zip";
  ASSERT_TRUE(create_backup_archive(data, dir / "P", archive, false, {}));
  const std::string first = base::testing::TempDir::read_file(archive);
  auto second = create_backup_archive(data, dir / "P", archive, false, {});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().error().kind(), IoErrorKind::AlreadyExists);
  EXPECT_EQ(base::testing::TempDir::read_file(archive), first);

  auto missing = create_backup_archive(data, dir / "Missing", dir / "m.zip", false, {});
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
  dir.write("Backups/.P-2024-05-01T13-45-07.zip.quelb-0123456789abcdef", "killed midway");
  dir.write(std::string("data/") + std::string(brumo_vpm::io::kUnfinishedFolder) + "/0123456789abcdef",
            (folder / ".P-2024-05-01T13-45-07.zip.quelb-0123456789abcdef").string());
  dir.write("Backups/P-2024-05-01T13-45-05.zip.temp.0", "the user's, or another program's");

  std::once_flag once;
  std::vector<fs::path> swept_meanwhile;
  std::vector<std::string> during;
  compressor::ZipOptions options;
  options.progress = [&](const utils::FileCopyProgress& progress) {
    if (progress.proceed == 0) return;  // before the archive is begun
    std::call_once(once, [&] {
      swept_meanwhile = brumo_vpm::utils::remove_unfinished_entries(data);
      for (const auto& entry : fs::directory_iterator(folder)) during.push_back(entry.path().filename().string());
    });
  };
  auto made = create_backup_archive(data, dir / "P", folder / "P-2024-05-01T13-45-08.zip", false, options);
  ASSERT_TRUE(made) << made.error().error().describe();
  EXPECT_EQ(swept_meanwhile, std::vector<fs::path>{folder / ".P-2024-05-01T13-45-07.zip.quelb-0123456789abcdef"});
  EXPECT_EQ(std::ranges::count_if(
                during, [](const std::string& name) { return name.starts_with(".P-2024-05-01T13-45-08.zip.quelb-"); }),
            1);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"P-2024-05-01T13-45-05.zip.temp.0", "P-2024-05-01T13-45-06.zip",
                                            "P-2024-05-01T13-45-08.zip"}));
  EXPECT_EQ(zip::testing::tool_complaints(folder / "P-2024-05-01T13-45-08.zip"), "");
  EXPECT_TRUE(fs::is_empty(dir / "data" / brumo_vpm::io::kUnfinishedFolder));
}

}  // namespace
}  // namespace quelb::backup
