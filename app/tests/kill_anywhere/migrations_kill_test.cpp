// The migrations, killed anywhere and given a full disk: a legacy project's
// SDK turned into VPM packages (its legacy folders removed and its input
// settings switched), a Unity 2019 project's packages moved to their Unity
// 2022 releases, and the whole change of a project's Unity version as the
// page runs it (the package move, then the editor in batch mode). After the
// next start and the opening of the project, the project holds what it held
// before or the finished migration, byte for byte, and nothing of the work.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/tests/kill_anywhere/harness.hpp"
#include "app/tests/kill_anywhere/test_projects.hpp"

namespace quelb::kill_anywhere {
namespace {

const ServedPackage kBase2019{"com.ziruro.base", "3.5.0", "", R"("unity":"2019.4")"};
const ServedPackage kWorlds2019{"com.ziruro.worlds", "3.5.0", R"("com.ziruro.base":"3.5.0")", R"("unity":"2019.4")"};
const ServedPackage kBase2022{"com.ziruro.base", "3.7.0", "", R"("unity":"2022.3")"};
const ServedPackage kWorlds2022{"com.ziruro.worlds", "3.7.0", R"("com.ziruro.base":"3.7.0")",
                                R"("unity":"2022.3","legacyFolders":{"Assets/VURSDK":null})"};
const ServedPackage kCurated{"com.example.curated", "1.0.0", "", R"("legacyFolders":{"Assets/CuratedTool":null})"};

void serve_sdk(Home& home) {
  serve_repositories(home, {{"kill.repository", {kBase2019, kWorlds2019, kBase2022, kWorlds2022}},
                            {"com.ziruro.repos.curated", {kCurated}}});
  fetch_repositories(home);
}

// The page lists the packages (and so loads them) before a migration.
Prepared list_packages(Program& program) {
  auto listed = program.call("environment_packages");
  EXPECT_TRUE(listed && listed->ok) << (listed ? listed->error_text() : "the program ended");
  return {};
}

constexpr std::string_view kXrPackages =
    R"("com.unity.timeline":"1.2.3","com.unity.xr.oculus.standalone":"2.38.4","com.unity.xr.openvr.standalone":"2.0.5")";

// A migration the page starts with one command on the project, once the
// packages are listed, on the project `write` makes.
Operation migration(std::string name, std::function<void(Home&)> write, std::string command) {
  Operation op;
  op.name = std::move(name);
  op.prepare = [write = std::move(write)](Home& home) {
    serve_sdk(home);
    write(home);
  };
  op.before = list_packages;
  op.run = [command = std::move(command)](Program& program, const Prepared&) {
    return program.call(command, {{"projectPath", project_path(program)}});
  };
  op.open_next = open_project;
  op.watched = {kProjectFolder};
  return op;
}

Operation legacy_migration() {
  return migration(
      "the migration of a legacy project",
      [](Home& home) { write_legacy_project(home, kProjectFolder, "2022.3.22f1"); }, "project_migrate_project_to_vpm");
}

Operation unity_2022_migration() {
  return migration(
      "the move to Unity 2022",
      [](Home& home) { write_project(home, kProjectFolder, {kBase2019, kWorlds2019}, "2019.4.31f1", kXrPackages); },
      "project_migrate_project_to_2022");
}

// A stand-in for the Unity 2022 editor: opened on a project in batch mode, it
// writes the project's new version as Unity does, and says so.
constexpr std::string_view kEditor = "Editor/2022.3.22f1/Unity";
void write_editor(Home& home) {
  const auto path = home.write(std::string(kEditor), R"(#!/bin/sh
project=
while [ $# -gt 0 ]; do
  if [ "$1" = "-projectPath" ]; then project=$2; fi
  shift
done
printf 'm_EditorVersion: 2022.3.22f1\nm_EditorVersionWithRevision: 2022.3.22f1 (887be4894c44)\n' \
  > "$project/ProjectSettings/ProjectVersion.txt.upgrading"
mv "$project/ProjectSettings/ProjectVersion.txt.upgrading" "$project/ProjectSettings/ProjectVersion.txt"
echo "Upgrading the project to Unity 2022.3.22f1"
echo "Exiting batchmode successfully now!"
)");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// The change of a Unity 2019 project of the SDK to 2022, in place, as the page
// runs it once the user has confirmed: the package move, then the editor.
Operation unity_version_change() {
  Operation op;
  op.name = "the change of the Unity version";
  op.prepare = [](Home& home) {
    serve_sdk(home);
    write_project(home, kProjectFolder, {kBase2019, kWorlds2019}, "2019.4.31f1", kXrPackages);
    write_editor(home);
  };
  op.before = [](Program& program) {
    list_packages(program);
    auto launching = program.call("project_is_unity_launching", {{"projectPath", project_path(program)}});
    EXPECT_TRUE(launching && launching->ok && launching->value == false);
    return Prepared{};
  };
  op.run = [](Program& program, const Prepared&) -> std::optional<Answer> {
    const std::string project = project_path(program);
    auto migrated = program.call("project_migrate_project_to_2022", {{"projectPath", project}});
    if (!migrated || !migrated->ok) return migrated;
    return program.call_streamed("project_call_unity_for_migration",
                                 {{"projectPath", project}, {"unityPath", (program.home() / kEditor).string()}});
  };
  op.open_next = open_project;
  op.watched = {kProjectFolder};
  return op;
}

}  // namespace

TEST(KillAnywhere, MigratingALegacyProject) { run_kill_test(legacy_migration()); }
TEST(KillAnywhere, MovingAProjectToUnity2022) { run_kill_test(unity_2022_migration()); }
TEST(KillAnywhere, ChangingTheUnityVersion) { run_kill_test(unity_version_change()); }

TEST(FullDiskCrash, MigratingALegacyProject) { run_full_disk_test(legacy_migration()); }
TEST(FullDiskCrash, MovingAProjectToUnity2022) { run_full_disk_test(unity_2022_migration()); }
TEST(FullDiskCrash, ChangingTheUnityVersion) { run_full_disk_test(unity_version_change()); }

}  // namespace quelb::kill_anywhere
