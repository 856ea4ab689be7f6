#include "core/unity_project/apply_pending_changes.hpp"

#include <algorithm>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "base/testing/http_server.hpp"
#include "base/testing/wait.hpp"
#include "core/http/curl_http_client.hpp"
#include "core/io/testing/faulty_environment_io.hpp"
#include "core/unity_project/apply_journal.hpp"
#include "core/unity_project/pending_project_changes.hpp"
#include "core/unity_project/testing/cut_change.hpp"
#include "core/unity_project/tests/project_fixture.hpp"
#include "core/utils/leftover_files.hpp"

namespace brumo_vpm::unity_project {
namespace {

using base::IoErrorKind;
using io::testing::FaultyEnvironmentIo;
using io::testing::IoOp;
using testing::CollectionBuilder;
using testing::CopyingInstaller;
using testing::Pkg;
using testing::ProjectDir;
namespace fs = std::filesystem;

constexpr std::string_view kLostGuid = "00112233445566778899aabbccddeeff";
constexpr std::string_view kManifest =
    R"({"dependencies":{"keep":{"version":"1.0.0"},"up":{"version":"1.0.0"}},"locked":{"keep":{"version":"1.0.0"},)"
    R"("up":{"version":"1.0.0","dependencies":{"dep":"1.0.0"}},"dep":{"version":"1.0.0"},"gone":{"version":"1.0.0"}}})";

using testing::range;

// A project with four locked packages (keep, up, dep that only up 1.0.0
// needs, gone), an unlocked folder, and the legacy assets up 2.0.0 replaces.
class ApplyTest : public ::testing::Test {
 protected:
  ApplyTest() {
    Pkg up{"up", "2.0.0"};
    up.legacy_folders = {{"Assets/LegacyFolder", std::nullopt}, {"Assets/Lost", std::string(kLostGuid)}};
    up.legacy_files = {{"Assets/Legacy.cs", std::nullopt}, {"Assets/Vanished.cs", std::nullopt}};
    packages.repo("r", {up, {"keep", "1.0.0"}, {"up", "1.0.0", {{"dep", "1.0.0"}}}, {"dep", "1.0.0"}});
    packages.user_package({"new", "1.0.0"}, {{"Runtime/New.cs", "class New {}"}});
    collection = packages.load();

    project.write("Packages/vpm-manifest.json", kManifest);
    project.package("keep", {"keep", "1.0.0"});
    project.package("up", {"up", "1.0.0", {{"dep", "1.0.0"}}});
    project.package("dep", {"dep", "1.0.0"});
    project.package("gone", {"gone", "1.0.0"});
    project.package("new-old-folder", {"other", "0.1.0"});
    project.write("Assets/LegacyFolder/a.txt", "");
    project.write("Assets/LegacyFolder.meta", "guid: 99999999999999999999999999999999\n");
    project.write("Assets/Legacy.cs", "");
    project.write("Assets/Legacy.cs.meta", "");
    project.write("Assets/Vanished.cs", "");
    project.write("Assets/Moved/Lost/b.txt", "");
    project.write("Assets/Moved/Lost.meta", fmt::format("guid: {}\n", kLostGuid));
    project.write("Assets/Keep.cs", "");
    capture.sink().clear();
  }

  std::shared_ptr<FaultyEnvironmentIo> faulty_io() {
    return std::make_shared<FaultyEnvironmentIo>(std::make_shared<io::ProjectFolderIo>(project.path()));
  }

  // Install new (with a dependency entry), upgrade up, reinstall keep, remove
  // gone; dep becomes unused and the unlocked folder stands in new's way.
  PendingProjectChanges changes_for(const UnityProject& loaded) {
    PendingProjectChangesBuilder builder;
    EXPECT_TRUE(builder.add_to_dependencies("new", range("1.0.0")));
    EXPECT_TRUE(builder.install_to_locked(testing::find(collection, "new", "1.0.0")));
    EXPECT_TRUE(builder.install_to_locked(testing::find(collection, "up", "2.0.0")));
    EXPECT_TRUE(builder.install_already_locked(testing::find(collection, "keep", "1.0.0")));
    EXPECT_TRUE(builder.remove("gone", RemoveReason::Requested));
    builder.add_unlocked_conflict("new", "new-old-folder");
    auto built = std::move(builder).build(loaded);
    EXPECT_TRUE(built);
    return std::move(*built);
  }

  // "folder:marker" for every folder under Packages.
  std::vector<std::string> packages_state() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(project / "Packages")) {
      if (!entry.is_directory()) continue;
      auto marker = entry.path() / "marker.txt";
      out.push_back(entry.path().filename().string() + ":" +
                    (fs::exists(marker) ? base::testing::TempDir::read_file(marker) : "-"));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // Where the applies record themselves, so that the next open finishes
  // what a kill or a failed undo left.
  testing::RecordsFolder records;
  CollectionBuilder packages;
  environment::PackageCollection collection;
  ProjectDir project;
  CopyingInstaller installer;
  base::ScopedLogCapture capture;
};

TEST_F(ApplyTest, InstallsUpgradesRemovesAndDeletesLegacyAssets) {
  auto loaded = project.load();
  auto changes = changes_for(loaded);
  EXPECT_EQ(changes.remove_legacy_folders,
            (std::vector<LegacyAsset>{{"Assets/LegacyFolder", "up"}, {"Assets/Moved/Lost", "up"}}));
  EXPECT_EQ(changes.remove_legacy_files,
            (std::vector<LegacyAsset>{{"Assets/Legacy.cs", "up"}, {"Assets/Vanished.cs", "up"}}));
  // Gone between building and applying: one error entry, the apply still succeeds.
  fs::remove(project / "Assets/Vanished.cs");

  ASSERT_TRUE(loaded.apply_pending_changes(installer, std::move(changes)));
  EXPECT_EQ(packages_state(), (std::vector<std::string>{"keep:new 1.0.0", "new:-", "up:new 2.0.0"}));
  EXPECT_EQ(project.read("Packages/new/Runtime/New.cs"), "class New {}");
  EXPECT_FALSE(project.exists("Temp"));
  for (auto gone : {"Assets/LegacyFolder", "Assets/LegacyFolder.meta", "Assets/Legacy.cs", "Assets/Legacy.cs.meta",
                    "Assets/Moved/Lost", "Assets/Moved/Lost.meta"}) {
    EXPECT_FALSE(project.exists(gone)) << gone;
  }
  EXPECT_TRUE(project.exists("Assets/Keep.cs"));
  auto errors = capture.sink().messages(base::LogLevel::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("error removing legacy asset at Assets/Vanished.cs: ")) << errors[0];
  for (const auto& entry : capture.sink().entries()) {
    if (entry.level == base::LogLevel::Error) {
      EXPECT_EQ(entry.target, "brumo_vpm::unity_project::pending_project_changes");
    }
  }

  EXPECT_EQ(
      project.read("Packages/vpm-manifest.json"),
      "{\r\n  \"dependencies\": {\r\n    \"keep\": {\r\n      \"version\": \"1.0.0\"\r\n    },\r\n"
      "    \"up\": {\r\n      \"version\": \"1.0.0\"\r\n    },\r\n    \"new\": {\r\n      \"version\": \"1.0.0\"\r\n"
      "    }\r\n  },\r\n  \"locked\": {\r\n    \"keep\": {\r\n      \"version\": \"1.0.0\"\r\n    },\r\n"
      "    \"up\": {\r\n      \"version\": \"2.0.0\",\r\n      \"dependencies\": {}\r\n    },\r\n"
      "    \"new\": {\r\n      \"version\": \"1.0.0\",\r\n      \"dependencies\": {}\r\n    }\r\n  }\r\n}");
  EXPECT_FALSE(project.exists("Packages/manifest.json"));
}

TEST_F(ApplyTest, DependencyUpdatesOnlyAndTheTemporaryFoldersOfOthers) {
  // What other programs and earlier applies keep in Temp stays.
  project.write("Temp/UnityLockfile", "");
  project.write("Temp/brumo/0f0e0d0c-0000-4000-8000-000000000000/install/up/marker.txt", "rescued");
  PendingProjectChangesBuilder builder;
  ASSERT_TRUE(builder.add_to_dependencies("keep", range("^1.0.0")));
  auto changes = std::move(builder).build_no_resolve();
  ASSERT_TRUE(changes);
  auto loaded = project.load();
  ASSERT_TRUE(loaded.apply_pending_changes(installer, std::move(*changes)));
  EXPECT_EQ(loaded.vpm_manifest().dependencies().find("keep")->version.to_string(), "^1.0.0");
  EXPECT_EQ(project.load().vpm_manifest().dependencies().find("keep")->version.to_string(), "^1.0.0");
  EXPECT_EQ(project.read("Temp/brumo/0f0e0d0c-0000-4000-8000-000000000000/install/up/marker.txt"), "rescued");
  EXPECT_TRUE(project.exists("Temp/UnityLockfile"));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(project / "Temp/brumo")) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"0f0e0d0c-0000-4000-8000-000000000000"});
  EXPECT_EQ(packages_state().size(), 5u);

  // Once nothing else is there, Temp goes too.
  fs::remove_all(project / "Temp");
  PendingProjectChangesBuilder again;
  ASSERT_TRUE(again.add_to_dependencies("up", range("1.0.0")));
  ASSERT_TRUE(project.load().apply_pending_changes(installer, *std::move(again).build_no_resolve()));
  EXPECT_FALSE(project.exists("Temp"));
}

TEST_F(ApplyTest, RemovingAPackageWhoseFolderIsMissing) {
  fs::remove_all(project / "Packages/gone");
  auto loaded = project.load();
  PendingProjectChangesBuilder builder;
  ASSERT_TRUE(builder.remove("gone", RemoveReason::Requested));
  ASSERT_TRUE(builder.remove("keep", RemoveReason::Requested));
  auto changes = std::move(builder).build(loaded);
  ASSERT_TRUE(changes);
  ASSERT_TRUE(loaded.apply_pending_changes(installer, std::move(*changes)));
  auto reloaded = project.load();
  EXPECT_FALSE(reloaded.is_locked("gone"));
  EXPECT_FALSE(reloaded.is_locked("keep"));
  EXPECT_EQ(reloaded.vpm_manifest().dependencies().find("keep"), nullptr);
  EXPECT_FALSE(project.exists("Packages/keep"));
}

TEST_F(ApplyTest, FailuresPutEveryFolderBack) {
  const std::vector<std::string> before{"dep:old", "gone:old", "keep:old", "new-old-folder:old", "up:old"};
  struct Row {
    std::string_view what;
    IoOp op;
    std::string_view path;
    std::string_view failing_install;
    std::string_view error;
  };
  const Row rows[] = {
      {"creating the remove folder", IoOp::CreateDirAll, "remove", "", "injected"},
      {"an install", IoOp::SyncDir, "never", "up", "cannot install up"},
      {"moving an old folder out", IoOp::Rename, "Packages/gone", "", "injected"},
      {"moving the last new folder in", IoOp::Rename, "install/keep", "", "injected"},
      {"staging the manifest", IoOp::Write, "stage/0/vpm-manifest.json", "", "injected"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto io = faulty_io();
    auto loaded = UnityProject::load(io);
    ASSERT_TRUE(loaded);
    auto changes = changes_for(*loaded);
    io->fail(row.op, base::IoError(IoErrorKind::Other, "injected"), std::string(row.path));
    CopyingInstaller failing;
    if (!row.failing_install.empty()) failing.failing.insert(std::string(row.failing_install));
    auto applied = loaded->apply_pending_changes(failing, std::move(changes));
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().describe(), row.error);
    EXPECT_EQ(packages_state(), before);
    EXPECT_EQ(project.read("Packages/vpm-manifest.json"), kManifest);
    EXPECT_TRUE(project.exists("Assets/LegacyFolder"));
    EXPECT_FALSE(project.exists("Temp"));
  }
}

TEST_F(ApplyTest, AFailedRollbackKeepsTheTemporaryFolderUntilTheNextOpenPutsItBack) {
  const std::vector<std::string> before = packages_state();
  auto io = faulty_io();
  auto loaded = UnityProject::load(io);
  ASSERT_TRUE(loaded);
  auto changes = changes_for(*loaded);
  // The staged manifest cannot be moved in once every package folder has been swapped.
  io->fail(IoOp::Rename, base::IoError(IoErrorKind::NotFound, "save failed"), "stage/0/vpm-manifest.json");
  // The first rename of "new" moves it in; the second, taking it back, fails.
  io->fail(IoOp::Rename, base::IoError(IoErrorKind::Other, "rename failed"), "install/new", -1, 1);
  auto applied = loaded->apply_pending_changes(installer, std::move(changes));
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().kind(), IoErrorKind::NotFound);
  EXPECT_EQ(applied.error().describe(),
            "Error rolling back packages: rename failed\noriginal error:save failed\n"
            "falsy installed packages: [\"new\", \"up\", \"keep\"]\n"
            "falsy removed packages: [\"up\", \"keep\", \"gone\", \"dep\", \"new-old-folder\"]");
  std::vector<std::string> kept;
  for (const auto& entry : fs::recursive_directory_iterator(project / "Temp/brumo")) {
    if (entry.path().filename() == "remove" || entry.path().filename() == "install")
      kept.push_back(entry.path().filename());
  }
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"install", "remove"}));
  EXPECT_TRUE(project.exists("Assets/LegacyFolder"));

  // The next open, the fault gone, finishes putting everything back.
  project.load();
  EXPECT_EQ(packages_state(), before);
  EXPECT_EQ(project.read("Packages/vpm-manifest.json"), kManifest);
  EXPECT_FALSE(project.exists("Temp"));
}

TEST_F(ApplyTest, OneFailingInstallStopsTheOthers) {
  auto loaded = project.load();
  auto changes = changes_for(loaded);
  installer.failing = {"up"};
  installer.waiting = {"new", "keep"};
  auto applied = loaded.apply_pending_changes(installer, std::move(changes));
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().describe(), "cannot install up");
  EXPECT_EQ(installer.aborted_waits.load(), 2);
  EXPECT_FALSE(project.exists("Temp"));
}

TEST_F(ApplyTest, WithTheEnvironmentsInstaller) {
  base::testing::TempDir data;
  io::DefaultEnvironmentIo environment(data.path());
  EnvironmentPackageInstaller real(environment, nullptr);
  auto loaded = project.load();
  PendingProjectChangesBuilder builder;
  ASSERT_TRUE(builder.install_to_locked(testing::find(collection, "new", "1.0.0")));
  auto changes = std::move(builder).build(loaded);
  ASSERT_TRUE(changes);
  ASSERT_TRUE(loaded.apply_pending_changes(real, std::move(*changes)));
  EXPECT_EQ(project.read("Packages/new/Runtime/New.cs"), "class New {}");
  EXPECT_TRUE(project.load().is_locked("new"));

  // Offline, a repository package cannot be had: nothing changes.
  PendingProjectChangesBuilder upgrade;
  ASSERT_TRUE(upgrade.install_to_locked(testing::find(collection, "up", "2.0.0")));
  auto offline = loaded.apply_pending_changes(real, *std::move(upgrade).build(loaded));
  ASSERT_FALSE(offline);
  EXPECT_EQ(project.read("Packages/up/marker.txt"), "old");
  EXPECT_FALSE(project.exists("Temp"));
}

// A change never answers success while a package it installs is not on the
// disk: the manifest would name a version that is not there.
TEST_F(ApplyTest, AChangeWhoseNewFolderIsMissingFailsAndChangesNothing) {
  // Archives without entries: their extraction makes nothing, not even the folder.
  CollectionBuilder hollow;
  const Pkg fresh{"fresh", "1.0.0"};
  const Pkg up{"up", "2.0.0"};
  hollow.repo("hollow", {fresh, up});
  hollow.cache_archive_of(fresh, {});
  hollow.cache_archive_of(up, {});
  const auto hollow_packages = hollow.load();
  const io::DefaultEnvironmentIo environment(hollow.data_folder());
  const EnvironmentPackageInstaller from_archives(environment, nullptr);
  struct Row {
    std::string_view what;
    std::string_view package;
    const PackageInstaller& installer;
    // Between the decision and the move in, what the installer made goes.
    bool vanishes;
  };
  const Row rows[] = {
      {"an install from an archive with no entries", "fresh", from_archives, false},
      {"an upgrade from an archive with no entries", "up", from_archives, false},
      {"an upgrade whose new folder goes once the change is decided", "up", installer, true},
  };
  const auto before = project.tree();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto io = faulty_io();
    if (row.vanishes) {
      io->on(
          IoOp::Rename,
          [&] {
            std::error_code ignored;
            for (const auto& entry : fs::directory_iterator(project / "Temp/brumo")) {
              fs::remove_all(entry.path() / "install" / row.package, ignored);
            }
          },
          "Packages/up");
    }
    auto loaded = UnityProject::load(io);
    ASSERT_TRUE(loaded);
    PendingProjectChangesBuilder builder;
    const auto& offered = row.vanishes ? collection : hollow_packages;
    ASSERT_TRUE(
        builder.install_to_locked(testing::find(offered, row.package, row.package == "up" ? "2.0.0" : "1.0.0")));
    auto changes = std::move(builder).build(*loaded);
    ASSERT_TRUE(changes);
    auto applied = loaded->apply_pending_changes(row.installer, std::move(*changes));
    ASSERT_FALSE(applied) << "answered success";
    EXPECT_EQ(applied.error().kind(), IoErrorKind::NotFound) << applied.error().describe();
    EXPECT_EQ(project.tree(), before);
    EXPECT_EQ(project.load().get_locked("up")->version.to_string(), "1.0.0");
    EXPECT_EQ(records.records(), std::vector<std::string>{});
  }
}

// A legacy asset that cannot be moved aside (a mount point, another file
// system) stays where it is, and says so; nothing is removed in its place.
TEST_F(ApplyTest, ALegacyAssetThatCannotBeMovedAsideStays) {
  auto io = faulty_io();
  io->fail(IoOp::Rename, base::IoError::from_errno(EXDEV, "rename Assets/LegacyFolder"), "Assets/LegacyFolder");
  auto loaded = UnityProject::load(io);
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(loaded->apply_pending_changes(installer, changes_for(*loaded)));
  EXPECT_EQ(project.read("Assets/LegacyFolder/a.txt"), "");
  EXPECT_TRUE(project.exists("Assets/LegacyFolder.meta"));
  EXPECT_FALSE(project.exists("Assets/Legacy.cs"));
  EXPECT_FALSE(project.exists("Temp"));
  const auto errors = capture.sink().messages(base::LogLevel::Error);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_TRUE(errors[0].starts_with("error removing legacy asset at Assets/LegacyFolder: ")) << errors[0];
  EXPECT_TRUE(errors[1].starts_with("error removing legacy asset at Assets/LegacyFolder.meta: ")) << errors[1];
}

TEST_F(ApplyTest, UnsafeNamesAndProtectedLegacyPathsTouchNothing) {
  auto loaded = project.load();
  PendingProjectChangesBuilder builder;
  ASSERT_TRUE(builder.remove("../Assets", RemoveReason::Requested));
  auto changes = std::move(builder).build(loaded);
  ASSERT_TRUE(changes);
  auto applied = loaded.apply_pending_changes(installer, std::move(*changes));
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().kind(), IoErrorKind::InvalidInput);
  EXPECT_EQ(applied.error().message(), "invalid package name \"../Assets\": not a single file or folder name");
  EXPECT_TRUE(project.exists("Assets/Keep.cs"));
  EXPECT_FALSE(project.exists("Temp"));

  PendingProjectChangesBuilder unlocked;
  unlocked.add_unlocked_conflict("x", "..");
  auto with_unlocked = std::move(unlocked).build(loaded);
  ASSERT_TRUE(with_unlocked);
  EXPECT_FALSE(loaded.apply_pending_changes(installer, std::move(*with_unlocked)));

  // Legacy paths that are a whole root or a package folder this apply fills.
  auto legacy = changes_for(loaded);
  legacy.remove_legacy_folders.push_back({"Assets", "up"});
  legacy.remove_legacy_folders.push_back({"Packages/new", "up"});
  legacy.remove_legacy_files.push_back({"Packages/up/marker.txt", "up"});
  ASSERT_TRUE(loaded.apply_pending_changes(installer, std::move(legacy)));
  EXPECT_TRUE(project.exists("Assets/Keep.cs"));
  EXPECT_TRUE(project.exists("Packages/new/package.json"));
  EXPECT_EQ(project.read("Packages/up/marker.txt"), "new 2.0.0");
  EXPECT_EQ(capture.sink().messages(base::LogLevel::Warn).size(), 3u);
}

}  // namespace
}  // namespace brumo_vpm::unity_project

namespace brumo_vpm::unity_project {
namespace {

// A package that cannot be had stops the others' downloads at once: one that
// receives nothing ends there, its part file goes, and the apply ends with
// the first failure, the project as it was.
TEST(ApplyWithDownloads, OneFailedPackageStopsTheOtherDownloadsAtOnce) {
  base::testing::HttpServer server;
  base::testing::TempDir data;
  const fs::path stalled_cache = data / "Repos" / "stalled";
  std::future<base::IoResult<void>> applying;
  // Declared after the wait for the apply, so released before it.
  struct Release {
    std::promise<void> promise;
    std::shared_future<void> released = promise.get_future().share();
    ~Release() { promise.set_value(); }
  } release;
  auto stalled = base::testing::HttpResponse::ok("never sent");
  stalled.hold_body = release.released;
  server.on("/stalled.zip", stalled);
  // Fails only once the other download has begun writing.
  server.on("/missing.zip", [&](const base::testing::HttpRequest&) {
    base::testing::eventually([&] {
      std::error_code error;
      return !fs::is_empty(stalled_cache, error) && !error;
    });
    return base::testing::HttpResponse::status_only(404);
  });

  CollectionBuilder packages;
  packages.repo("r", {Pkg{.name = "stalled", .version = "1.0.0", .url = server.url("/stalled.zip")},
                      Pkg{.name = "missing", .version = "1.0.0", .url = server.url("/missing.zip")}});
  const auto collection = packages.load();
  ProjectDir project;
  project.vpm({}, {});
  auto loaded = project.load();
  PendingProjectChangesBuilder builder;
  ASSERT_TRUE(builder.install_to_locked(testing::find(collection, "stalled", "1.0.0")));
  ASSERT_TRUE(builder.install_to_locked(testing::find(collection, "missing", "1.0.0")));
  auto changes = std::move(builder).build(loaded);
  ASSERT_TRUE(changes);

  io::DefaultEnvironmentIo environment(data.path());
  // No time-out of the client's ends the stalled download before the test gives up.
  http::HttpClientConfig patient;
  patient.read_timeout = std::chrono::hours(1);
  patient.request_timeout = std::chrono::hours(1);
  http::CurlHttpClient client(patient);
  const EnvironmentPackageInstaller installer(environment, &client);
  applying =
      std::async(std::launch::async, [&] { return loaded.apply_pending_changes(installer, std::move(*changes)); });
  ASSERT_EQ(applying.wait_for(base::testing::kPatience), std::future_status::ready)
      << "the stalled download went on after the other package failed";
  auto applied = applying.get();
  ASSERT_FALSE(applied);
  EXPECT_NE(applied.error().message().find("HTTP status 404"), std::string::npos) << applied.error().message();
  EXPECT_EQ(base::testing::folder_tree(stalled_cache), (std::map<std::string, std::string>{}));
  EXPECT_FALSE(project.exists("Temp"));
  EXPECT_FALSE(project.exists("Packages/stalled"));
}

}  // namespace
}  // namespace brumo_vpm::unity_project

namespace brumo_vpm::unity_project {
namespace {

using base::IoErrorKind;
using io::testing::FaultyEnvironmentIo;
using io::testing::IoOp;
namespace fs = std::filesystem;

// The project as a kill would leave it before each step of an apply that
// changes it: copied aside at every rename, removal and journal write. The
// next open of each copy must find the project as it was or as the apply
// leaves it, and nothing of the apply's.
class ApplyCutTest : public ApplyTest {
 protected:
  using Tree = std::map<std::string, std::string>;
  struct Cut {
    std::string before_step;
    std::unique_ptr<testing::SavedState> state;
  };

  // Runs the apply with a copy taken before every step that changes something.
  std::vector<std::unique_ptr<Cut>> cuts_of(const std::function<void(FaultyEnvironmentIo&)>& faults,
                                            bool expect_success) {
    auto io = faulty_io();
    auto loaded = UnityProject::load(io);
    EXPECT_TRUE(loaded);
    auto changes = changes_for(*loaded);
    std::vector<std::unique_ptr<Cut>> cuts;
    for (IoOp op : {IoOp::Rename, IoOp::RemoveDirAll, IoOp::RemoveFile, IoOp::RemoveDir, IoOp::Write, IoOp::Sync}) {
      io->on(op, [this, op, &cuts, &io] {
        auto cut = std::make_unique<Cut>();
        const auto calls = io->calls();
        cut->before_step = std::string(io::testing::to_string(op)) + " #" + std::to_string(calls.size());
        cut->state = std::make_unique<testing::SavedState>(project.path(), records);
        cuts.push_back(std::move(cut));
      });
    }
    faults(*io);
    auto applied = loaded->apply_pending_changes(installer, std::move(changes));
    EXPECT_EQ(applied.has_value(), expect_success) << (applied ? "" : applied.error().describe());
    return cuts;
  }

  // Puts the project and its records back as each cut left them, opens the
  // project as the next start would and checks what it holds: the state
  // before or after, no record left, and every word of the change in the
  // log naming the project.
  void expect_whole(const std::vector<std::unique_ptr<Cut>>& cuts, const Tree& before, const Tree& after) {
    std::size_t befores = 0, afters = 0;
    for (const auto& cut : cuts) {
      SCOPED_TRACE("cut before " + cut->before_step);
      cut->state->put_back();
      capture.sink().clear();
      // The next start sweeps what killed runs left, then the user opens the project.
      (void)utils::remove_unfinished_entries(records.io());
      ASSERT_TRUE(UnityProject::load(project.path())) << "the project does not open";
      const Tree now = project.tree();
      EXPECT_TRUE(now == before || now == after) << "neither the state before nor after; against after:\n"
                                                 << difference(after, now) << "against before:\n"
                                                 << difference(before, now);
      EXPECT_EQ(records.records(), std::vector<std::string>{}) << "a record stays";
      for (const auto& message : capture.sink().messages(base::LogLevel::Warn)) {
        EXPECT_NE(message.find(project.path().string()), std::string::npos) << message;
        said_finished += message.ends_with("it is finished now") ? 1 : 0;
        said_undone += message.ends_with("it is undone now") ? 1 : 0;
      }
      befores += now == before ? 1 : 0;
      afters += now == after ? 1 : 0;
    }
    // The cuts fall on both sides of the decision.
    EXPECT_GT(befores, 0u);
    if (after != before) {
      EXPECT_GT(afters, 0u);
    }
  }

  std::size_t said_finished = 0;
  std::size_t said_undone = 0;

  static std::string difference(const Tree& expected, const Tree& found) {
    std::string out;
    for (const auto& [path, content] : expected) {
      auto at = found.find(path);
      if (at == found.end()) out += "  missing " + path + "\n";
      else if (at->second != content) out += "  differs " + path + "\n";
    }
    for (const auto& [path, content] : found) {
      if (!expected.contains(path)) out += "  extra " + path + "\n";
    }
    return out;
  }
};

TEST_F(ApplyCutTest, EveryCutOfAnApplyIsFinishedByTheNextOpenOrLeavesNothing) {
  const auto before = project.tree();
  auto cuts = cuts_of([](FaultyEnvironmentIo&) {}, true);
  const auto after = project.tree();
  EXPECT_GT(cuts.size(), 20u);
  expect_whole(cuts, before, after);
  EXPECT_GT(said_finished, 0u) << "no finished change was logged";
}

TEST_F(ApplyCutTest, EveryCutOfAnApplyTurningBackIsUndoneByTheNextOpenOnceItTurned) {
  const auto before = project.tree();
  const testing::SavedState saved(project.path(), records);
  auto loaded = project.load();
  ASSERT_TRUE(loaded.apply_pending_changes(installer, changes_for(loaded)));
  const auto after = project.tree();
  saved.put_back();

  // The staged manifest cannot be moved in once every folder has moved. A
  // cut before the failure is finished by the next open, where nothing fails;
  // one after it is undone.
  auto cuts = cuts_of(
      [](FaultyEnvironmentIo& io) {
        io.fail(IoOp::Rename, base::IoError(IoErrorKind::Other, "injected"), "stage/0/vpm-manifest.json");
      },
      false);
  EXPECT_EQ(project.tree(), before);
  expect_whole(cuts, before, after);
  EXPECT_GT(said_undone, 0u) << "no undone change was logged";
}

// A journal whose apply is still running is no one else's to finish.
TEST_F(ApplyCutTest, TheNextOpenLeavesARunningApplyAlone) {
  auto journal = ApplyJournal::begin(std::make_shared<io::ProjectFolderIo>(project.path()));
  ASSERT_TRUE(journal);
  project.write((journal->install_folder() / "new/marker.txt").string(), "unpacking");
  const auto during = project.tree();
  project.load();
  EXPECT_EQ(project.tree(), during);
  EXPECT_EQ(records.records().size(), 1u);
  journal->finish();
  EXPECT_FALSE(project.exists("Temp"));
  EXPECT_EQ(records.records(), std::vector<std::string>{});
}

}  // namespace
}  // namespace brumo_vpm::unity_project
