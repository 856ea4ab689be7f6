/*
 * Runs project copies on real temporary folders and compares what lands on disk, what is reported
 * and what is logged. A copy takes three steps in this order: create_copy_target reserves a name
 * and gives a temporary folder, copy_project fills that folder, and finish puts it under the final
 * name. copy_to does all three for tests that need only the outcome, while tests that tamper with
 * a half-made target take the steps themselves. An entry that goes out of scope unfinished takes
 * its temporary folder with it, which the checks for leftovers depend on.
 */
#include "app/project_files/copy_project.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "base/testing/fifo_and_socket.hpp"
#include "base/testing/folder_tree.hpp"
#include "base/testing/temp_dir.hpp"
#include "core/io/environment_io.hpp"
#include "core/io/testing/hostile_project.hpp"

namespace quelb::utils {
namespace {

namespace fs = std::filesystem;
using base::IoErrorKind;

// Collects progress reports in the order they arrive. A copy with several workers may report from
// more than one thread, hence the mutex; the tests read `reports` without it, so they must wait
// until the copy has returned. The callback holds a pointer to this object, so a Recorder must
// outlive the copy it watches.
struct Recorder {
  std::mutex mutex;
  std::vector<FileCopyProgress> reports;
  ProgressCallback callback() {
    return [this](const FileCopyProgress& p) {
      std::lock_guard lock(mutex);
      reports.push_back(p);
    };
  }
};

// The data folder of a test, for the records of its copies' temporary folders.
struct Data {
  // Declared before `io`, which is built from its path: members are initialized in declaration
  // order.
  base::testing::TempDir dir;
  brumo_vpm::io::DefaultEnvironmentIo io{dir.path()};
};

// Copies as the copy command does: into the temporary folder beside
// `target`, which takes the target's name once the copy is whole.
base::IoResult<void> copy_to(const fs::path& source, const fs::path& target, const ProgressCallback& progress,
                             const CopyOptions& options = {}) {
  // Declared before `entry`, so the entry is destroyed first, while the data folder still exists.
  Data data;
  auto entry = create_copy_target(data.io, target);
  if (!entry) return std::unexpected(entry.error());
  if (auto copied = copy_project(source, entry->path(), progress, options); !copied) return copied;
  return entry->finish();
}

// The names in `folder`, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  // Looks one level down only. The iterator gives no defined order, so comparing two listings
  // needs the sort.
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::ranges::sort(names);
  return names;
}

struct stat stat_of(const fs::path& path) {
  // lstat describes a link itself, not what it points to. A failed call marks the test as failed
  // but lets it go on with the zeroed struct.
  struct stat st{};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

void set_times(const fs::path& path, std::time_t seconds) {
  // Access time first, then modification time. The extra 500 ns on the latter show whether a copy
  // keeps the fraction of a second.
  const struct timespec times[2] = {{seconds, 0}, {seconds, 500}};
  // A failure here returns from this helper only; the calling test runs on, marked as failed.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// A project with some of everything, the Library included.
void make_project(const base::testing::TempDir& dir) {
  dir.write("Src/Assets/Scenes/Main.unity", "scene");
  dir.write("Src/Assets/run.sh", "#!/bin/sh\n");
  dir.write("Src/Assets/empty.txt", "");
  dir.write("Src/Library/cache.bin", std::string(300000, 'c'));
  dir.write("Src/Packages/com.example.tool/package.json", "{}");
  dir.write("Src/Temp/skip.txt", "x");
  dir.write("Src/.git/HEAD", "x");
  // Gives parallel workers many small files to share. The failed-copy test blocks f7.txt, so that
  // name must stay among them.
  for (int i = 0; i < 40; ++i) dir.write("Src/Assets/Many/f" + std::to_string(i) + ".txt", std::to_string(i));
  fs::create_directories(dir / "Src/Assets/EmptyFolder");
  fs::create_symlink(dir / "Src/Assets/run.sh", dir / "Src/Assets/link.sh");
  ::chmod((dir / "Src/Assets/run.sh").c_str(), 0755);
  ::chmod((dir / "Src/Assets/Scenes").c_str(), 0750);
  set_times(dir / "Src/Assets/run.sh", 978307200);              // 2001
  // A time before 1970 is a negative number of seconds, which must survive the copy too.
  set_times(dir / "Src/Assets/Scenes/Main.unity", -315619200);  // 1960
  // Comes after the writes, because adding an entry to a folder renews the folder's modification
  // time.
  set_times(dir / "Src/Assets/Scenes", 1000000000);
}

TEST(CopyProjectTest, CopiesTheTreeWithModesAndTimes) {
  base::testing::TempDir dir;
  make_project(dir);
  Recorder recorder;
  auto copied = copy_to(dir / "Src", dir / "Copy", recorder.callback(), {.parallelism = 3});
  ASSERT_TRUE(copied) << copied.error().describe();

  // The expectation is the source's own tree less what a copy leaves out, so Library and the empty
  // folder must both arrive.
  auto expected = base::testing::folder_tree(dir / "Src");
  for (const auto* gone : {"Temp", "Temp/skip.txt", ".git", ".git/HEAD", "Assets/link.sh"}) expected.erase(gone);
  EXPECT_EQ(base::testing::folder_tree(dir / "Copy"), expected);
  // The empty path stands for the project folder itself, whose mode and times must match as well.
  for (const auto* path : {"Assets/run.sh", "Assets/Scenes/Main.unity", "Assets/Scenes", "Assets/empty.txt", ""}) {
    SCOPED_TRACE(path);
    const auto from = stat_of(dir / "Src" / path);
    const auto to = stat_of(dir / "Copy" / path);
    // st_mode holds the file type along with the permission bits, such as the 0750 given to
    // Scenes.
    EXPECT_EQ(from.st_mode, to.st_mode);
    EXPECT_EQ(from.st_mtim.tv_sec, to.st_mtim.tv_sec);
    EXPECT_EQ(from.st_mtim.tv_nsec, to.st_mtim.tv_nsec);
  }

  // Every folder made and every file copied is reported, counted in order.
  const std::uint64_t total = expected.size();
  ASSERT_EQ(recorder.reports.size(), total);
  for (std::size_t i = 0; i < recorder.reports.size(); ++i) {
    EXPECT_EQ(recorder.reports[i].total, total);
    // Even with three workers the counts must arrive as 1, 2, 3 and so on up to the total, so
    // counting a report and delivering it have to happen as one step.
    EXPECT_EQ(recorder.reports[i].proceed, i + 1);
  }
}

TEST(CopyProjectTest, ReportsEachFolderAndFileOnce) {
  struct Row {
    const char* what;
    std::vector<std::string> files;
    std::set<std::string> reported;
  };
  // Folders count as well as files, and their names end in a slash: the second row has three files
  // and two folders, so five reports with a total of 5. The source folder itself is not counted,
  // so an empty project copies successfully with no report.
  const std::vector<Row> rows = {
      {"seven files", {"a", "b", "c", "d", "e", "f", "g"}, {"a", "b", "c", "d", "e", "f", "g"}},
      {"files in folders",
       {"Assets/x.cs", "Assets/Deep/y.cs", "z.txt"},
       {"Assets/", "Assets/Deep/", "Assets/x.cs", "Assets/Deep/y.cs", "z.txt"}},
      {"nothing", {}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    base::testing::TempDir dir;
    fs::create_directories(dir / "Src");
    for (const auto& file : row.files) dir.write("Src/" + file, file);
    Recorder recorder;
    ASSERT_TRUE(copy_to(dir / "Src", dir / "Copy", recorder.callback(), {.parallelism = 4}));
    std::set<std::string> reported;
    for (std::size_t i = 0; i < recorder.reports.size(); ++i) {
      // The name is taken from the report itself, so this line pins only the total and the count.
      // Which name comes when depends on the four workers; the set below checks the names.
      EXPECT_EQ(recorder.reports[i], (FileCopyProgress{row.reported.size(), i + 1, recorder.reports[i].last_proceed}));
      reported.insert(recorder.reports[i].last_proceed);
    }
    // Catches a name reported twice, which the set alone would swallow.
    EXPECT_EQ(recorder.reports.size(), row.reported.size());
    EXPECT_EQ(reported, row.reported);
  }
}

// A FIFO or a socket is no file to copy: opening a FIFO would wait for a
// writer. Like links they stay behind with a warning, and the copy goes on.
TEST(CopyProjectTest, SpecialFilesAreLeftOutWithAWarning) {
  base::testing::TempDir dir;
  make_project(dir);
  base::testing::make_fifo(dir / "Src/Assets/Many/pipe");
  base::testing::make_unix_socket(dir / "Src/Assets/editor.sock");
  // Has to exist before the copy starts, or the warnings would go by uncaptured.
  base::ScopedLogCapture capture;
  auto copied = copy_to(dir / "Src", dir / "Copy", {}, {.parallelism = 2});
  ASSERT_TRUE(copied) << copied.error().describe();

  auto expected = base::testing::folder_tree(dir / "Src");
  for (const auto* gone :
       {"Temp", "Temp/skip.txt", ".git", ".git/HEAD", "Assets/link.sh", "Assets/Many/pipe", "Assets/editor.sock"}) {
    expected.erase(gone);
  }
  EXPECT_EQ(base::testing::folder_tree(dir / "Copy"), expected);
  auto warnings = capture.sink().messages(base::LogLevel::Warn);
  // The order in which the entries are met is not fixed. Sorting is by byte, so "Many" comes
  // before "editor.sock".
  std::sort(warnings.begin(), warnings.end());
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "skipping special file: " + (dir / "Src/Assets/Many/pipe").string(),
                          "skipping special file: " + (dir / "Src/Assets/editor.sock").string(),
                          "skipping symlink: " + (dir / "Src/Assets/link.sh").string(),
                      }));
}

TEST(CopyProjectTest, AFailedOrCancelledCopyLeavesNothing) {
  struct Row {
    const char* what;
    // Spoils the copy into `into`; answers its stop.
    std::function<std::stop_token(const base::testing::TempDir&, const fs::path& into)> spoil;
    IoErrorKind kind;
  };
  std::stop_source stop;
  const std::vector<Row> rows = {
      {"a file that cannot be written",
       [](const base::testing::TempDir&, const fs::path& into) {
         // A folder where the copy of a file must go.
         fs::create_directories(into / "Assets/Many/f7.txt");
         // A default token belongs to no stop source, so the stop requested by the progress
         // callback does not reach this row.
         return std::stop_token();
       },
       IoErrorKind::InvalidInput},
      {"a missing source",
       [](const base::testing::TempDir& dir, const fs::path&) {
         fs::remove_all(dir / "Src");
         return std::stop_token();
       },
       IoErrorKind::NotFound},
      {"a stop", [&](const base::testing::TempDir&, const fs::path&) { return stop.get_token(); },
       IoErrorKind::Interrupted},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    base::testing::TempDir dir;
    Data data;
    make_project(dir);
    // More files than two workers can finish before the first report, so the stop finds work still
    // to do.
    for (int i = 0; i < 300; ++i) dir.write("Src/Assets/More/g" + std::to_string(i) + ".txt", "x");
    const auto before = names_in(dir.path());
    {
      // The inner block ends the entry's life without finish(), and the checks after it look at
      // what that leaves behind.
      auto entry = create_copy_target(data.io, dir / "Copy");
      ASSERT_TRUE(entry);
      // A requested stop cannot be taken back, so each row needs a fresh source. It must be
      // replaced before spoil runs, because the last row takes its token from `stop` at that
      // moment.
      stop = std::stop_source();
      const std::stop_token token = row.spoil(dir, entry->path());
      // Asks for the stop at the first report, from within the copy, so the cancelled row is cut
      // short midway rather than before it begins.
      auto copied = copy_project(dir / "Src", entry->path(), [&](const FileCopyProgress&) { stop.request_stop(); },
                                 {.parallelism = 2, .stop = token});
      ASSERT_FALSE(copied);
      EXPECT_EQ(copied.error().kind(), row.kind);
    }
    std::vector<std::string> after = names_in(dir.path());
    EXPECT_FALSE(fs::exists(dir / "Copy"));
    // The missing-source row deleted Src itself, so its listing is bound to differ from the one
    // taken before.
    if (std::string(row.what) != "a missing source") {
      EXPECT_EQ(after, before) << "nothing beside the source either";
    }
    // The folder for the records must exist, since is_empty throws on a missing path, but no
    // record of the abandoned copy may remain in it.
    EXPECT_TRUE(fs::is_empty(data.dir / brumo_vpm::io::kUnfinishedFolder));
  }
}

// The copy is written as a project is: a link that stands in its target where
// a folder of the copy goes is never written through, whether the copy makes
// files in it, below it, or sets its mode and times.
TEST(CopyProjectTest, NothingIsWrittenThroughALinkInTheTarget) {
  // One case each for a folder with more folders below it, one that directly holds a file, and one
  // that is empty and so gets only its mode and times.
  for (const char* linked : {"Assets", "Assets/Scenes", "Assets/EmptyFolder"}) {
    SCOPED_TRACE(linked);
    base::testing::TempDir dir;
    Data data;
    make_project(dir);
    brumo_vpm::io::testing::Sentinel sentinel(dir / "outside");
    auto entry = create_copy_target(data.io, dir / "Copy");
    ASSERT_TRUE(entry);
    brumo_vpm::io::testing::plant_link(entry->path() / linked, sentinel.folder());
    auto copied = copy_project(dir / "Src", entry->path(), {}, {.parallelism = 2});
    ASSERT_FALSE(copied);
    EXPECT_TRUE(brumo_vpm::io::testing::refused_for_link(copied.error(), linked));
    EXPECT_TRUE(sentinel.untouched());
  }
}

TEST(CopyProjectTest, ATargetInsideTheSourceIsRefused) {
  base::testing::TempDir dir;
  Data data;
  make_project(dir);
  // create_copy_target is not told the source, so a refused copy may already have made its
  // temporary folder inside Src. Comparing the whole tree shows that this is gone again.
  const auto before = base::testing::folder_tree(dir / "Src");
  for (const auto* target : {"Src/Sub", "Src/Assets/Copy"}) {
    SCOPED_TRACE(target);
    auto copied = copy_to(dir / "Src", dir / target, {});
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().kind(), IoErrorKind::InvalidInput);
    EXPECT_EQ(base::testing::folder_tree(dir / "Src"), before);
  }
  // Through a link to the source as well.
  fs::create_directory_symlink(dir / "Src", dir / "SrcLink");
  // The two paths share no prefix as text, so the check has to resolve the link to see that the
  // target lies inside the source.
  EXPECT_FALSE(copy_to(dir / "SrcLink", dir / "Src/Sub", {}));
  EXPECT_EQ(base::testing::folder_tree(dir / "Src"), before);
}

TEST(CopyProjectTest, CopyTargetsAreCreatedOnlyWhenFree) {
  base::testing::TempDir dir;
  Data data;
  fs::create_directories(dir / "Projects/Foo");
  {
    auto first = create_copy_target(data.io, dir / "Projects/Foo-Copy");
    EXPECT_TRUE(first);
    // Meant for the first copy, though nothing stands under the name yet.
    EXPECT_FALSE(create_copy_target(data.io, dir / "Projects/Foo-Copy"));
    EXPECT_FALSE(fs::exists(dir / "Projects/Foo-Copy"));
  }
  EXPECT_FALSE(create_copy_target(data.io, dir / "Projects/Foo"));
  EXPECT_FALSE(create_copy_target(data.io, dir / "Missing/Foo-Copy"));
  EXPECT_FALSE(fs::exists(dir / "Missing"));
  // Neither the unfinished first copy nor the refused ones leave a temporary folder here.
  EXPECT_EQ(names_in(dir / "Projects"), std::vector<std::string>{"Foo"});

  struct Row {
    std::vector<std::string> existing;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {{}, "Foo-Migrated"},
      {{"Foo-Migrated"}, "Foo-Migrated-1"},
      {{"Foo-Migrated", "Foo-Migrated-1", "Foo-Migrated-2", "Foo-Migrated-3"}, "Foo-Migrated-4"},
      {{"Foo-Migrated", "Foo-Migrated-2"}, "Foo-Migrated-1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.expected);
    base::testing::TempDir here;
    fs::create_directories(here / "Foo");
    for (const auto& e : row.existing) fs::create_directories(here / e);
    // std::filesystem gives an empty filename for "Foo/", so the name must be worked out despite
    // the trailing slash. Both spellings get the same answer because the first target is dropped
    // unfinished before the second is asked for.
    for (const auto* source : {"Foo", "Foo/"}) {
      auto target = create_migration_target(data.io, here.path() / source);
      ASSERT_TRUE(target) << target.error().describe();
      EXPECT_EQ(target->final_path(), here / row.expected);
    }
  }

  base::testing::TempDir full;
  fs::create_directories(full / "Foo-Migrated");
  // Takes the plain name and the numbers 1 to 99. The search must then give up with AlreadyExists
  // instead of going on to 100.
  for (int n = 1; n <= 99; ++n) fs::create_directories(full / ("Foo-Migrated-" + std::to_string(n)));
  auto none = create_migration_target(data.io, full / "Foo");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), IoErrorKind::AlreadyExists);
  EXPECT_FALSE(fs::exists(full / "Foo-Migrated-100"));
  EXPECT_FALSE(create_migration_target(data.io, "/"));

  // Two migration copies of one project at once go to two names.
  base::testing::TempDir two;
  fs::create_directories(two / "Foo");
  // Stays alive while the second is created. Its name is not on disk yet, so only the reservation
  // pushes the second on to "-1".
  auto first = create_migration_target(data.io, two / "Foo");
  auto second = create_migration_target(data.io, two / "Foo");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->final_path(), two / "Foo-Migrated");
  EXPECT_EQ(second->final_path(), two / "Foo-Migrated-1");
}

}  // namespace
}  // namespace quelb::utils
