// Backing a project up, killed anywhere and given a full disk anywhere: the
// backup folder then holds no new archive or the whole one, and nothing else.

#include <regex>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/tests/kill_anywhere/harness.hpp"
#include "app/tests/kill_anywhere/test_projects.hpp"
#include "base/testing/temp_dir.hpp"
#include "core/zip/testing/archive_check.hpp"

namespace quelb::kill_anywhere {
namespace {

void write_backed_up_project(Home& home) {
  serve_repository(home, {});
  fs::create_directories(home / "Backups");
  // The settings name the backup folder, as a user's do once they chose one.
  const std::string settings = base::testing::TempDir::read_file(home.data() / "settings.json");
  home.write_data("settings.json", settings.substr(0, settings.size() - 1) +
                                       fmt::format(R"(,"projectBackupPath":"{}"}})", (home / "Backups").string()));
  write_project(home, kProjectFolder, {{"com.kill.tool", "1.0.0"}});
  // Files small and large, text and less compressible, so that the archive
  // takes many writes.
  for (int i = 0; i < 40; ++i) {
    std::string content;
    for (int line = 0; content.size() < 2000 + 9000 * static_cast<std::size_t>(i); ++line) {
      content += fmt::format("{} {} {}\n", i, line * 7919 % 10007, line * line);
    }
    home.write(fmt::format("{}/Assets/Art/asset{}.txt", kProjectFolder, i), content);
  }
}

// An archive's name holds the time of its backup, and its entries the times
// of the project's files, which each run's fresh copy of the home sets anew:
// an archive is taken by its entries' names and contents alone.
void canonical_backups(Tree& tree) {
  static const std::regex kArchive(R"(Project-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.zip)");
  Tree out;
  for (auto& [path, content] : tree) {
    if (!std::regex_match(path, kArchive)) {
      out[path] = std::move(content);
      continue;
    }
    base::testing::TempDir scratch;
    auto entries = brumo_vpm::zip::testing::read_archive(scratch.write("a.zip", content));
    std::string listing;
    if (!entries) {
      listing = "an archive that does not read: " + entries.error().describe();
    } else {
      for (const auto& entry : *entries)
        listing += fmt::format("{} {}\n", entry.entry.name.value_or("(no name)"), entry.content);
    }
    out["Project-<time>.zip"] = std::move(listing);
  }
  tree = std::move(out);
}

Operation backup() {
  Operation op;
  op.name = "project backup";
  op.prepare = write_backed_up_project;
  op.run = [](Program& program, const Prepared&) {
    return program.call_streamed("project_create_backup", {{"projectPath", project_path(program)}});
  };
  op.open_next = open_project;
  op.watched = {"Backups"};
  op.canonical = canonical_backups;
  // Its archive's name differs from run to run; the folder is watched whole.
  op.ignored = {"Backups"};
  return op;
}

TEST(ProjectBackupKill, ABackupKilledAnywhereLeavesNoArchiveOrAWholeOne) {
  const auto report = run_kill_test(backup());
  EXPECT_GT(report.points, 0u);
}

TEST(ProjectBackupKill, ABackupOnAFullDiskFailsAndLeavesNothing) {
  const auto report = run_full_disk_test(backup());
  EXPECT_GT(report.points, 0u);
}

}  // namespace
}  // namespace quelb::kill_anywhere
