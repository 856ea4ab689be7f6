// A package change in a project that holds links: refused before anything
// moves when a link stands on the way to what it changes, the link named; a
// package folder or legacy asset that is itself a link is moved and removed
// as a link. Whatever the links point at stays as it was.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "base/log.hpp"

#include "core/io/testing/hostile_project.hpp"
#include "core/unity_project/apply_pending_changes.hpp"
#include "core/unity_project/pending_project_changes.hpp"
#include "core/unity_project/tests/project_fixture.hpp"

namespace brumo_vpm::unity_project {
namespace {

using io::testing::plant_link;
using io::testing::refused_for_link;
using io::testing::Sentinel;
using testing::CollectionBuilder;
using testing::Pkg;
using testing::ProjectDir;
namespace fs = std::filesystem;

const Pkg kUp1{"up", "1.0.0"};
const Pkg kUp2{.name = "up",
               .version = "2.0.0",
               .legacy_folders = {{"Assets/LegacyFolder", std::nullopt}},
               .legacy_files = {{"Assets/Legacy.cs", std::nullopt}}};
const Pkg kGone{"gone", "1.0.0"};

bool is_link(const fs::path& path) { return fs::is_symlink(fs::symlink_status(path)); }
bool nothing_at(const fs::path& path) { return !fs::exists(fs::symlink_status(path)); }

// One row's world: a project that locks up 1.0.0 and gone, holds the legacy
// assets up 2.0.0 replaces, and a sentinel beside it that the row links to.
class LinkedProject {
 public:
  LinkedProject() {
    packages.repo("r", {kUp1, kUp2, kGone});
    for (const auto& p : {kUp1, kUp2, kGone}) packages.cache_archive(p, {{"Runtime/Code.cs", "// " + p.version}});
    collection = packages.load();
    project.vpm({{"up", "1.0.0"}, {"gone", "1.0.0"}}, {{"up", "1.0.0"}, {"gone", "1.0.0"}});
    project.package("up", kUp1);
    project.package("gone", kGone);
    project.write("Assets/LegacyFolder/a.txt", "legacy");
    project.write("Assets/LegacyFolder.meta", "guid: 99999999999999999999999999999999\n");
    project.write("Assets/Legacy.cs", "class Legacy {}");
    project.write("Assets/Legacy.cs.meta", "guid: 88888888888888888888888888888888\n");
    project.write("Assets/Keep.cs", "class Keep {}");
  }

  // Moves what stands at `relative` in the project out to the sentinel and
  // leaves a link to it in its place: the project reads as before.
  void link_out(std::string_view relative) { io::testing::link_out(project.path(), relative, sentinel); }
  void link_to(std::string_view relative, const fs::path& target) { plant_link(project / relative, target); }

  // Upgrades up (which takes the legacy assets with it) and removes gone.
  base::IoResult<void> apply() {
    auto loaded = project.load();
    PendingProjectChangesBuilder builder;
    EXPECT_TRUE(builder.install_to_locked(testing::find(collection, "up", "2.0.0")));
    EXPECT_TRUE(builder.remove("gone", RemoveReason::Requested));
    auto changes = std::move(builder).build(loaded);
    EXPECT_TRUE(changes);
    EXPECT_EQ(changes->remove_legacy_folders.size(), 1u);
    EXPECT_EQ(changes->remove_legacy_files.size(), 1u);
    return loaded.apply_pending_changes(installer, std::move(*changes));
  }

  CollectionBuilder packages;
  environment::PackageCollection collection;
  io::DefaultEnvironmentIo environment{packages.data_folder()};
  EnvironmentPackageInstaller installer{environment, nullptr};
  base::testing::TempDir dir;
  Sentinel sentinel{dir / "outside"};
  ProjectDir project;
};

// What a finished change leaves: up 2.0.0 in place, gone and the legacy
// assets away, no work folder.
void finished(const ProjectDir& project) {
  EXPECT_FALSE(is_link(project / "Packages/up"));
  EXPECT_EQ(project.read("Packages/up/Runtime/Code.cs"), "// 2.0.0");
  EXPECT_TRUE(nothing_at(project / "Packages/gone"));
  for (auto gone : {"Assets/LegacyFolder", "Assets/LegacyFolder.meta", "Assets/Legacy.cs", "Assets/Legacy.cs.meta"}) {
    EXPECT_TRUE(nothing_at(project / gone)) << gone;
  }
  EXPECT_EQ(project.read("Assets/Keep.cs"), "class Keep {}");
  EXPECT_FALSE(project.exists("Temp"));
  auto reloaded = project.load();
  EXPECT_EQ(reloaded.get_locked("up")->version.to_string(), "2.0.0");
  EXPECT_FALSE(reloaded.is_locked("gone"));
}

TEST(ApplyLinksTest, AChangeWithALinkInItsWay) {
  struct Row {
    const char* what;
    std::function<void(LinkedProject&)> plant;
    const char* refused_for;  // nullptr: the change is done
    std::function<void(const LinkedProject&)> then = {};
  };
  const Row rows[] = {
      {"nothing linked", [](LinkedProject&) {}, nullptr},
      {"Packages a link", [](LinkedProject& w) { w.link_out("Packages"); }, "Packages"},
      {"the manifest a link", [](LinkedProject& w) { w.link_out("Packages/vpm-manifest.json"); },
       "Packages/vpm-manifest.json"},
      {"Temp a link", [](LinkedProject& w) { w.link_to("Temp", w.sentinel.folder()); }, "Temp"},
      {"Temp/brumo a link", [](LinkedProject& w) { w.link_to("Temp/brumo", w.sentinel.folder()); }, "Temp/brumo"},
      {"Assets, holding the legacy assets, a link", [](LinkedProject& w) { w.link_out("Assets"); }, "Assets"},
      {"the removed package a link", [](LinkedProject& w) { w.link_out("Packages/gone"); }, nullptr},
      {"the upgraded package a link", [](LinkedProject& w) { w.link_out("Packages/up"); }, nullptr},
      {"a legacy folder a link", [](LinkedProject& w) { w.link_out("Assets/LegacyFolder"); }, nullptr},
      {"a legacy file a link", [](LinkedProject& w) { w.link_to("Assets/Legacy.cs", w.sentinel.file()); }, nullptr},
      {"a manifest the change does not write a link",
       [](LinkedProject& w) {
         w.project.write("Packages/manifest.json", R"({"dependencies":{}})");
         w.link_out("Packages/manifest.json");
       },
       nullptr, [](const LinkedProject& w) { EXPECT_TRUE(is_link(w.project / "Packages/manifest.json")); }},
  };
  base::ScopedLogCapture capture;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    LinkedProject world;
    row.plant(world);
    const auto before = world.project.tree();
    auto applied = world.apply();
    EXPECT_TRUE(world.sentinel.untouched());
    if (row.refused_for != nullptr) {
      ASSERT_FALSE(applied);
      EXPECT_TRUE(refused_for_link(applied.error(), row.refused_for));
      EXPECT_EQ(world.project.tree(), before);
    } else {
      ASSERT_TRUE(applied) << applied.error().describe();
      finished(world.project);
      if (row.then) row.then(world);
    }
  }
}

}  // namespace
}  // namespace brumo_vpm::unity_project
