// What an open of a project does with a journal it finds: it carries out only
// what this data folder proves it began, and only a plan of the shape an
// apply writes; anything else stays as it is, with a Warning.
#include "core/unity_project/apply_journal.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "base/testing/folder_tree.hpp"
#include "base/testing/temp_dir.hpp"
#include "core/io/testing/faulty_environment_io.hpp"
#include "core/unity_project/testing/cut_change.hpp"
#include "core/unity_project/tests/project_fixture.hpp"
#include "core/unity_project/unity_project.hpp"

namespace brumo_vpm::unity_project {
namespace {

namespace fs = std::filesystem;
using testing::JournalBuilder;
using testing::ProjectDir;
using testing::RecordsFolder;
using Files = std::map<std::string, std::string>;

// A project with a locked package and a legacy folder, the user's files
// beside it (a thesis, the shell's start-up file, an autostart folder), and
// the data folder whose records prove the program's changes.
struct StrayJournalScene {
  StrayJournalScene() {
    project.vpm({{"keep", "1.0.0"}}, {{"keep", "1.0.0"}});
    project.package("keep", {"keep", "1.0.0"});
    project.write("Assets/LegacyFolder/a.txt", "legacy");
    project.write("Assets/LegacyFolder.meta", "guid: 99999999999999999999999999999999\n");
    outside.write("Documents/thesis.txt", "years of work");
    outside.write(".bashrc", "# the user's own\n");
    outside.write(".config/autostart/keep.desktop", "[Desktop Entry]\n");
  }
  // The user's Documents as the project would reach them by a relative path.
  std::string documents_from_project() const {
    return (fs::path("..") / outside.path().filename() / "Documents").generic_string();
  }

  RecordsFolder records;
  ProjectDir project;
  ProjectDir other_project;
  base::testing::TempDir outside;
  base::testing::TempDir other_data;
  io::DefaultEnvironmentIo other_records{other_data.path()};
};

TEST(StrayJournals, AnOpenCarriesOutOnlyWhatThisDataFolderProvesItBegan) {
  // Each row shapes the journal it finds; unless `finished`, the journal and
  // everything beside it stay as they are and a Warning with `reason` names
  // them. Each plan, carried out, would move the user's files or the package.
  struct Row {
    std::string_view what;
    std::function<void(JournalBuilder&, StrayJournalScene&)> shape;
    std::string_view reason;
    // Faults of the project's file access while the open recovers.
    std::function<void(io::testing::FaultyEnvironmentIo&)> faults = {};
    // A journal proved ours: finished, and only the files it names as it says.
    bool finished = false;
    // What stands at the journal's name in the end, once it is written.
    std::function<void(const JournalBuilder&, StrayJournalScene&)> then = {};
  };
  constexpr std::string_view kNoRecord = "no record of this program's data folder names it";
  constexpr std::string_view kVoid = "its plan names what no package change writes";
  const auto legacy_swap = [](std::string_view path, std::string_view aside) {
    return fmt::format(R"({{"kind":"legacy","name":"{0}","path":"{0}","aside":"{1}"}})", path, aside);
  };
  const std::vector<Row> rows = {
      {"a journal with no record",
       [](JournalBuilder& j, StrayJournalScene&) { j.recorded_in(nullptr).package("keep", false); }, kNoRecord},
      {"a journal copied from another project",
       [](JournalBuilder& j, StrayJournalScene& s) {
         j.recorded_in(&s.records.io(), s.other_project.path()).package("keep", false);
       },
       "its record names another project folder: it was copied here"},
      {"a journal recorded in another data folder",
       [](JournalBuilder& j, StrayJournalScene& s) { j.recorded_in(&s.other_records).package("keep", false); },
       kNoRecord},
      {"a journal with the wrong secret",
       [](JournalBuilder& j, StrayJournalScene&) { j.carries_secret(std::string(64, '0')).package("keep", false); },
       "it does not carry the secret of its record"},
      {"a journal whose first line is a plan",
       [](JournalBuilder& j, StrayJournalScene&) {
         j.text(R"({"swaps":[{"kind":"package","name":"keep","path":"Packages/keep","aside":"x"}]})"
                "\n");
       },
       "it does not begin with the secret of its record"},
      {"a user's own file named like a journal, with a folder beside it",
       [](JournalBuilder& j, StrayJournalScene&) {
         j.recorded_in(nullptr).text("my notes on this project\n").work_file("notes/today.txt", "mine");
       },
       kNoRecord},
      {"a path with a \".\"",
       [](JournalBuilder& j, StrayJournalScene&) {
         j.swap(R"({"kind":"package","name":"keep","path":"Packages/./keep","aside":"<work>/remove/keep"})");
       },
       kVoid},
      {"a path with \"..\" out of the project",
       [&](JournalBuilder& j, StrayJournalScene& s) {
         j.swap(legacy_swap("Assets/../" + s.documents_from_project(), "<work>/aside/0/Documents"));
       },
       kVoid},
      {"a path with \"..\" written with backslashes",
       [&](JournalBuilder& j, StrayJournalScene&) {
         j.swap(legacy_swap(R"(Assets\\..\\..\\..\\Documents)", R"(<work>/aside/0/Assets\\..\\..\\..\\Documents)"));
       },
       kVoid},
      {"a path with \"//\"",
       [](JournalBuilder& j, StrayJournalScene&) {
         j.swap(R"({"kind":"package","name":"keep","path":"Packages//keep","aside":"<work>/remove/keep"})");
       },
       kVoid},
      {"a path with a trailing slash",
       [](JournalBuilder& j, StrayJournalScene&) {
         j.swap(R"({"kind":"package","name":"keep","path":"Packages/keep/","aside":"<work>/remove/keep"})");
       },
       kVoid},
      {"an absolute path",
       [&](JournalBuilder& j, StrayJournalScene& s) {
         j.swap(legacy_swap((s.outside.path() / "Documents").string(), "<work>/aside/0/Documents"));
       },
       kVoid},
      {"an aside in another work folder",
       [](JournalBuilder& j, StrayJournalScene&) {
         j.swap(R"({"kind":"package","name":"keep","path":"Packages/keep",)"
                R"("aside":"Temp/brumo/0f0e0d0c-0000-4000-8000-000000000000/remove/keep"})");
       },
       kVoid},
      {"a name longer than a file system takes",
       [](JournalBuilder& j, StrayJournalScene&) { j.package(std::string(256, 'k'), false); }, kVoid},
      {"a legacy path outside Assets and Packages",
       [&](JournalBuilder& j, StrayJournalScene&) {
         j.swap(legacy_swap("ProjectSettings/ProjectVersion.txt", "<work>/aside/0/ProjectVersion.txt"));
       },
       kVoid},
      {"a legacy path that is a manifest",
       [&](JournalBuilder& j, StrayJournalScene&) {
         j.swap(legacy_swap("Packages/vpm-manifest.json", "<work>/aside/0/vpm-manifest.json"));
       },
       kVoid},
      {"a whole file no change replaces",
       [](JournalBuilder& j, StrayJournalScene&) {
         j.swap(R"({"kind":"file","name":"Assets/Editor/Run.cs","path":"Assets/Editor/Run.cs",)"
                R"("aside":"<work>/aside/0/Run.cs","incoming":"<work>/stage/0/Run.cs"})")
             .work_file("stage/0/Run.cs", "class Run {}");
       },
       kVoid},
      {"an aside below its slot",
       [&](JournalBuilder& j, StrayJournalScene&) {
         j.swap(legacy_swap("Assets/LegacyFolder", "<work>/aside/0/deeper/LegacyFolder"));
       },
       kVoid},
      {"an incoming folder of another name",
       [](JournalBuilder& j, StrayJournalScene&) {
         j.swap(R"({"kind":"package","name":"keep","path":"Packages/keep","aside":"<work>/remove/keep",)"
                R"("incoming":"<work>/install/other"})")
             .work_file("install/other/package.json", "{}");
       },
       kVoid},
      {"a member no apply writes",
       [](JournalBuilder& j, StrayJournalScene&) {
         j.swap(R"({"kind":"package","name":"keep","path":"Packages/keep","aside":"<work>/remove/keep","mode":"x"})");
       },
       kVoid},
      {"a path with a NUL",
       [](JournalBuilder& j, StrayJournalScene&) {
         j.swap(R"({"kind":"package","name":"keep","path":"Packages/keep\u0000x","aside":"<work>/remove/keep"})");
       },
       kVoid},
      {"one folder moved twice",
       [](JournalBuilder& j, StrayJournalScene&) { j.package("keep", false).package("keep", false); }, kVoid},
      {"a note no apply writes", [](JournalBuilder& j, StrayJournalScene&) { j.package("keep", false).note("rm -rf"); },
       kVoid},
      {"a plan that is no JSON", [](JournalBuilder& j, StrayJournalScene&) { j.plan_line("{\"swaps\":["); }, kVoid},
      {"a link in place of the journal, to the shell's start-up file",
       [](JournalBuilder& j, StrayJournalScene&) { j.package("keep", false); },
       "Too many levels of symbolic links (os error 40)",
       {},
       false,
       [](const JournalBuilder& j, StrayJournalScene& s) {
         fs::remove(s.project / j.journal());
         fs::create_symlink(s.outside / ".bashrc", s.project / j.journal());
       }},
      {"a FIFO in place of the journal",
       [](JournalBuilder& j, StrayJournalScene&) { j.package("keep", false); },
       "not a regular file",
       {},
       false,
       [](const JournalBuilder& j, StrayJournalScene& s) {
         fs::remove(s.project / j.journal());
         ASSERT_EQ(::mkfifo((s.project / j.journal()).c_str(), 0600), 0);
       }},
      {"a legacy asset that cannot be moved aside",
       [](JournalBuilder& j, StrayJournalScene&) { j.legacy("Assets/LegacyFolder", 0); }, "",
       [](io::testing::FaultyEnvironmentIo& io) {
         io.fail(io::testing::IoOp::Rename, base::IoError::from_errno(EXDEV, "rename"), "Assets/LegacyFolder");
       },
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    StrayJournalScene scene;
    const Files project_before = scene.project.tree();
    const Files outside_before = base::testing::folder_tree(scene.outside.path());
    JournalBuilder journal(scene.project.path());
    row.shape(journal, scene);
    journal.write();
    if (row.then) row.then(journal, scene);
    const Files found = scene.project.tree();
    const auto records = scene.records.records();

    base::ScopedLogCapture capture;
    auto faulty =
        std::make_shared<io::testing::FaultyEnvironmentIo>(std::make_shared<io::ProjectFolderIo>(scene.project.path()));
    if (row.faults) row.faults(*faulty);
    ASSERT_TRUE(UnityProject::load(faulty)) << "the project does not open";

    EXPECT_EQ(base::testing::folder_tree(scene.outside.path()), outside_before);
    if (row.finished) {
      EXPECT_EQ(scene.project.tree(), project_before);
      EXPECT_EQ(scene.records.records(), std::vector<std::string>{});
      const auto errors = capture.sink().messages(base::LogLevel::Error);
      ASSERT_FALSE(errors.empty());
      EXPECT_TRUE(errors[0].starts_with("error removing legacy asset at Assets/LegacyFolder: ")) << errors[0];
      continue;
    }
    EXPECT_EQ(scene.project.tree(), found);
    EXPECT_EQ(scene.records.records(), records);
    const auto warnings = capture.sink().messages(base::LogLevel::Warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(scene.project.path().string()), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find(journal.journal()), std::string::npos) << warnings[0];
    EXPECT_TRUE(warnings[0].ends_with(row.reason)) << warnings[0];
    if (scene.project.exists(journal.work())) {
      EXPECT_NE(warnings[0].find("and the folder " + journal.work()), std::string::npos) << warnings[0];
    }
  }
}

// A journal this data folder proves its own is finished or undone, and said
// so with the project; its record goes with it.
TEST(StrayJournals, AProvedJournalIsCarriedOutAndItsRecordGoes) {
  struct Row {
    std::string_view what;
    // Writes the journal and leaves the project as the kill left it.
    std::function<void(JournalBuilder&, const ProjectDir&)> cut;
    Files keep_after;  // the files of Packages/keep
    std::string_view said;
  };
  const std::vector<Row> rows = {
      {"decided, nothing moved yet",
       [](JournalBuilder& j, const ProjectDir&) {
         j.package("keep", true).work_file("install/keep/marker.txt", "new").write();
       },
       {{"marker.txt", "new"}},
       "(keep) was cut short; it is finished now"},
      {"turning back, the new folder moved in",
       [](JournalBuilder& j, const ProjectDir& project) {
         j.package("keep", true).note("back").write();
         fs::create_directories(project / j.work() / "remove");
         fs::rename(project / "Packages/keep", project / j.work() / "remove/keep");
         project.write("Packages/keep/marker.txt", "new");
       },
       {{"marker.txt", "old"}, {"package.json", "-"}},
       "(keep) was cut short; it is undone now"},
      {"undecided",
       [](JournalBuilder& j, const ProjectDir&) { j.work_file("install/keep/marker.txt", "new").write(); },
       {{"marker.txt", "old"}, {"package.json", "-"}},
       "was cut short before it changed anything; its work folder "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    StrayJournalScene scene;
    const Files outside_before = base::testing::folder_tree(scene.outside.path());
    JournalBuilder journal(scene.project.path());
    row.cut(journal, scene.project);
    ASSERT_EQ(scene.records.records().size(), 1u);
    base::ScopedLogCapture capture;
    ASSERT_TRUE(UnityProject::load(scene.project.path()));
    EXPECT_FALSE(scene.project.exists("Temp"));
    EXPECT_EQ(scene.records.records(), std::vector<std::string>{});
    EXPECT_EQ(base::testing::folder_tree(scene.outside.path()), outside_before);
    Files keep;
    for (const auto& [path, content] : base::testing::folder_tree(scene.project / "Packages/keep")) {
      keep[path] = path == "package.json" ? "-" : content;
    }
    EXPECT_EQ(keep, row.keep_after);
    const auto warnings = capture.sink().messages(base::LogLevel::Warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(scene.project.path().string()), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find(row.said), std::string::npos) << warnings[0];
  }
}

}  // namespace
}  // namespace brumo_vpm::unity_project
