// Copying a project, killed anywhere and given a full disk anywhere: the
// projects folder then holds the project alone or the project and its whole
// copy, never a part of a copy under any name.

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/tests/kill_anywhere/harness.hpp"
#include "app/tests/kill_anywhere/test_projects.hpp"

namespace quelb::kill_anywhere {
namespace {

// A project of some size: several folders, the Library, files large and small.
void write_copied_project(Home& home) {
  serve_repository(home, {});
  write_project(home, kProjectFolder, {{"com.kill.tool", "1.0.0"}});
  const std::string root = std::string(kProjectFolder) + "/";
  for (int i = 0; i < 24; ++i) {
    home.write(fmt::format("{}Assets/Art/{}/asset{}.txt", root, i % 4, i), std::string(2000 + 700 * i, 'a' + i % 26));
  }
  home.write(root + "Library/ArtifactDB", std::string(300 * 1024, 'L'));
  home.write(root + "Library/LastSceneManagerSetup.txt", "sceneSetups: []\n");
}

Operation copy_operation(std::string_view command, std::string_view name) {
  Operation op;
  op.name = std::string(name);
  op.prepare = write_copied_project;
  op.run = [command = std::string(command)](Program& program, const Prepared&) {
    boost::json::object args{{"sourcePath", project_path(program)}};
    if (command == "environment_copy_project") args["newPath"] = project_path(program, "Projects/Project-Copy");
    return program.call_streamed(command, std::move(args));
  };
  op.open_next = open_project;
  op.check = expect_project_folders_listed;
  op.watched = {"Projects"};
  return op;
}

TEST(ProjectCopyKill, ACopyKilledAnywhereLeavesTheProjectAloneOrBesideItsWholeCopy) {
  const auto report = run_kill_test(copy_operation("environment_copy_project", "project copy"));
  EXPECT_GT(report.points, 0u);
}

TEST(ProjectCopyKill, AMigrationCopyKilledAnywhereLeavesTheProjectAloneOrBesideItsWholeCopy) {
  const auto report = run_kill_test(copy_operation("environment_copy_project_for_migration", "migration copy"));
  EXPECT_GT(report.points, 0u);
}

TEST(ProjectCopyKill, ACopyOnAFullDiskFailsAndLeavesNothing) {
  const auto report = run_full_disk_test(copy_operation("environment_copy_project", "project copy"));
  EXPECT_GT(report.points, 0u);
}

}  // namespace
}  // namespace quelb::kill_anywhere
