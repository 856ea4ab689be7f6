// A project's file access never writes, makes, renames or removes through a
// link: each operation against a link at each place it can stand.
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "base/testing/folder_tree.hpp"
#include "base/testing/temp_dir.hpp"
#include "core/io/beneath.hpp"
#include "core/io/environment_io.hpp"
#include "core/io/testing/hostile_project.hpp"

namespace brumo_vpm::io {
namespace {

namespace fs = std::filesystem;
using testing::plant_link;
using testing::refused_for_link;
using testing::Sentinel;

// Where the link stands in the project, and what it points at.
enum class LinkAt {
  // For ordinary operations, and for paths refused for where they lead rather than for a link.
  None,
  Packages,        // Packages -> a folder outside
  PackageFolder,   // Packages/pkg -> a folder outside
  Middle,          // Assets/deep -> a folder outside, used as a folder on the way
  FileOutside,     // Packages/manifest.json -> a file outside
  Dangling,        // Packages/gone -> nothing
  InsideARemoval,  // Assets/tree holds links to both outside
};

// What a row's operation must come to.
enum class Outcome {
  Refused,  // refused for the link it names, the project as it was
  Fails,    // any error, the project as it was
  Done,     // done, `then` checks the project
};

// One case as data: `link` tells project_with what to plant, `op` is the call made on the project,
// and `outcome` selects the checks in run. The operation receives the file access as an argument
// because run builds a new project for each row.
struct Row {
  const char* what;
  LinkAt link;
  std::function<IoResult<void>(const ProjectFolderIo&)> op;
  Outcome outcome;
  // Relative to the project. It is the link met on the way, which may be shorter than the path
  // given to the operation.
  const char* named = "";  // Refused: the link the error names
  // Reports through EXPECT. An empty function means that success and the untouched outside are all
  // there is to check.
  std::function<void(const fs::path& project)> then = {};
};

// Lets calls that return a file stand beside those that return nothing. Such rows care only
// whether the opening was allowed, so the file is not kept.
template <class T>
IoResult<void> ignore_value(IoResult<T> result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

// Nothing is written after the open. For truncation the open is itself the change, as it would
// already empty the file.
IoResult<void> open_with(const ProjectFolderIo& io, FileOpenOptions options, const char* path) {
  return ignore_value(io.open_with_options(options, path));
}

// Reads `path` through the file access and checks what it holds.
IoResult<void> reads(const ProjectFolderIo& io, const char* path, std::string_view expected) {
  // Failures take two roads: an error of the file access is returned to the row, while wrong
  // content is reported here by EXPECT and the call still counts as done.
  auto file = io.open(path);
  if (!file) return std::unexpected(file.error());
  char buffer[256];
  auto n = (*file)->read(buffer, sizeof buffer);
  if (!n) return std::unexpected(n.error());
  EXPECT_EQ(std::string_view(buffer, *n), expected);
  return {};
}

// symlink_status does not follow the last name, so this holds for a dangling link too.
bool is_link(const fs::path& path) { return fs::is_symlink(fs::symlink_status(path)); }
// A dangling link counts as something here. Plain exists would follow it and report nothing,
// hiding a link that should have been removed.
bool nothing_at(const fs::path& path) { return !fs::exists(fs::symlink_status(path)); }

class NoLinkChangesTest : public ::testing::Test {
 protected:
  // A project with a file in Assets, a package, an empty Temp, and the link
  // the row puts in it.
  fs::path project_with(const base::testing::TempDir& dir, const Sentinel& sentinel, LinkAt link) {
    // These files are written before the link is planted; the other way round they would land
    // outside, through the link.
    dir.write("proj/Assets/a.txt", "a");
    dir.write("proj/Packages/real/package.json", "{}");
    fs::create_directories(dir / "proj/Temp");
    const fs::path project = dir / "proj";
    switch (link) {
      case LinkAt::None: break;
      // Packages already holds real/package.json at this point, so here the link stands where a
      // filled folder was.
      case LinkAt::Packages: plant_link(project / "Packages", sentinel.folder()); break;
      case LinkAt::PackageFolder: plant_link(project / "Packages/pkg", sentinel.folder()); break;
      case LinkAt::Middle: plant_link(project / "Assets/deep", sentinel.folder()); break;
      case LinkAt::FileOutside: plant_link(project / "Packages/manifest.json", sentinel.file()); break;
      case LinkAt::Dangling: plant_link(project / "Packages/gone", sentinel.missing()); break;
      case LinkAt::InsideARemoval:
        dir.write("proj/Assets/tree/x.txt", "x");
        plant_link(project / "Assets/tree/folder", sentinel.folder());
        // One level further down than the other link, so the removal has to go into a real folder
        // and still stop at the link it finds there.
        plant_link(project / "Assets/tree/sub/file", sentinel.file());
        break;
    }
    return project;
  }

  // Runs one row in a project of its own, so no row sees the changes of another and their order
  // does not matter. A failed ASSERT leaves only this function, and the loops in the tests go on
  // with the next row.
  void run(const Row& row) {
    SCOPED_TRACE(row.what);
    base::testing::TempDir dir;
    // Lies beside the project in the same temporary folder. A path such as
    // "Assets/../../outside/file.txt" would therefore reach it if it were let through.
    Sentinel sentinel(dir / "outside");
    const fs::path project = project_with(dir, sentinel, row.link);
    // Taken once the link is in place, so the comparison after a refusal also notices a link that
    // was removed or replaced.
    const auto before = base::testing::folder_tree(project);
    const ProjectFolderIo io(project);
    auto result = row.op(io);
    // Comes before the switch because it holds for every outcome, successful ones included, and an
    // ASSERT below could end the function first.
    EXPECT_TRUE(sentinel.untouched());
    switch (row.outcome) {
      case Outcome::Refused:
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), base::IoErrorKind::InvalidInput);
        EXPECT_TRUE(refused_for_link(result.error(), row.named));
        // The message must also hold the path of the project folder, since the link's name alone
        // does not tell which project is meant.
        EXPECT_NE(result.error().message().find(project.string()), std::string::npos) << result.error().message();
        // Equal trees also mean that a refused write left no temporary file and no half-made
        // folders.
        EXPECT_EQ(base::testing::folder_tree(project), before);
        break;
      // For operations where an error is required but its kind and text are left open, such as
      // create_dir on a name the link already holds.
      case Outcome::Fails:
        ASSERT_FALSE(result);
        EXPECT_EQ(base::testing::folder_tree(project), before);
        break;
      case Outcome::Done:
        ASSERT_TRUE(result) << result.error().describe();
        if (row.then) row.then(project);
        break;
    }
  }
};

// The table follows one rule. A link on the way to the last name stops every change. A link as the
// last name is itself removed or renamed, but is refused when the operation would write through
// it. Reading follows links in both places. The table is built on the first call and shared by the
// tests, so both ways of walking a path face the same cases.
const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      // Packages itself a link to a folder outside.
      {"folders made below a linked Packages", LinkAt::Packages,
       [](const ProjectFolderIo& io) { return io.create_dir_all("Packages/x/y"); }, Outcome::Refused, "Packages"},
      {"a folder made in a linked Packages", LinkAt::Packages,
       [](const ProjectFolderIo& io) { return io.create_dir("Packages/x"); }, Outcome::Refused, "Packages"},
      {"a file written in a linked Packages", LinkAt::Packages,
       [](const ProjectFolderIo& io) { return io.write("Packages/x.json", "x"); }, Outcome::Refused, "Packages"},
      {"a file replaced whole in a linked Packages", LinkAt::Packages,
       [](const ProjectFolderIo& io) { return io.write_atomic("Packages/keep.txt", "x", FileSecrecy::Ordinary); },
       Outcome::Refused, "Packages"},
      {"a new file in a linked Packages", LinkAt::Packages,
       [](const ProjectFolderIo& io) { return ignore_value(io.create_new("Packages/new.txt")); }, Outcome::Refused,
       "Packages"},
      {"appending in a linked Packages", LinkAt::Packages,
       [](const ProjectFolderIo& io) { return open_with(io, {.append = true}, "Packages/keep.txt"); }, Outcome::Refused,
       "Packages"},
      {"a file removed in a linked Packages", LinkAt::Packages,
       [](const ProjectFolderIo& io) { return io.remove_file("Packages/keep.txt"); }, Outcome::Refused, "Packages"},
      {"a folder removed in a linked Packages", LinkAt::Packages,
       [](const ProjectFolderIo& io) { return io.remove_dir("Packages/sub"); }, Outcome::Refused, "Packages"},
      {"a tree removed in a linked Packages", LinkAt::Packages,
       [](const ProjectFolderIo& io) { return io.remove_dir_all("Packages/sub"); }, Outcome::Refused, "Packages"},
      {"a rename out of a linked Packages", LinkAt::Packages,
       [](const ProjectFolderIo& io) { return io.rename("Packages/keep.txt", "Assets/stolen.txt"); }, Outcome::Refused,
       "Packages"},
      {"a rename into a linked Packages", LinkAt::Packages,
       [](const ProjectFolderIo& io) { return io.rename("Assets/a.txt", "Packages/a.txt"); }, Outcome::Refused,
       "Packages"},
      {"removing a linked Packages removes the link", LinkAt::Packages,
       [](const ProjectFolderIo& io) { return io.remove_dir_all("Packages"); }, Outcome::Done, "",
       [](const fs::path& project) { EXPECT_TRUE(nothing_at(project / "Packages")); }},
      {"renaming a linked Packages moves the link", LinkAt::Packages,
       [](const ProjectFolderIo& io) { return io.rename("Packages", "Packages-old"); }, Outcome::Done, "",
       [](const fs::path& project) {
         // Both halves are needed: the old name is free, and the new one is a link, not a folder
         // copied from what it pointed at.
         EXPECT_TRUE(nothing_at(project / "Packages"));
         EXPECT_TRUE(is_link(project / "Packages-old"));
       }},
      {"reading through a linked Packages", LinkAt::Packages,
       [](const ProjectFolderIo& io) -> IoResult<void> {
         // Three kinds of reading in one row: asking for the type, listing and opening. Projects
         // may keep linked folders, so the refusals must not spread to reads.
         EXPECT_TRUE(io.is_dir("Packages/sub"));
         auto listing = io.read_dir("Packages");
         if (!listing) return std::unexpected(listing.error());
         return reads(io, "Packages/keep.txt", Sentinel::kFolderFile);
       },
       Outcome::Done},

      // A package folder a link to a folder outside.
      {"removing a linked package removes the link", LinkAt::PackageFolder,
       [](const ProjectFolderIo& io) { return io.remove_dir_all("Packages/pkg"); }, Outcome::Done, "",
       [](const fs::path& project) {
         // The real package next to the link shows that the removal took one name out of Packages
         // and nothing else.
         EXPECT_TRUE(nothing_at(project / "Packages/pkg"));
         EXPECT_TRUE(fs::exists(project / "Packages/real/package.json"));
       }},
      {"a linked package removed as a file", LinkAt::PackageFolder,
       [](const ProjectFolderIo& io) { return io.remove_file("Packages/pkg"); }, Outcome::Done, "",
       [](const fs::path& project) { EXPECT_TRUE(nothing_at(project / "Packages/pkg")); }},
      {"a linked package moved aside moves the link", LinkAt::PackageFolder,
       [](const ProjectFolderIo& io) { return io.rename("Packages/pkg", "Temp/aside"); }, Outcome::Done, "",
       [](const fs::path& project) {
         // Temp exists in each project made here, so the move has a folder to go to. As above,
         // what arrives there must still be the link.
         EXPECT_TRUE(nothing_at(project / "Packages/pkg"));
         EXPECT_TRUE(is_link(project / "Temp/aside"));
       }},
      {"a file written in a linked package", LinkAt::PackageFolder,
       [](const ProjectFolderIo& io) { return io.write("Packages/pkg/package.json", "{}"); }, Outcome::Refused,
       "Packages/pkg"},
      {"the folders of a linked package made", LinkAt::PackageFolder,
       [](const ProjectFolderIo& io) { return io.create_dir_all("Packages/pkg"); }, Outcome::Refused, "Packages/pkg"},
      {"a linked package made as a folder", LinkAt::PackageFolder,
       [](const ProjectFolderIo& io) { return io.create_dir("Packages/pkg"); }, Outcome::Fails},
      {"a linked package removed as an empty folder", LinkAt::PackageFolder,
       [](const ProjectFolderIo& io) { return io.remove_dir("Packages/pkg"); }, Outcome::Fails},

      // A folder on the way a link.
      {"folders made through a link on the way", LinkAt::Middle,
       [](const ProjectFolderIo& io) { return io.create_dir_all("Assets/deep/sub/new"); }, Outcome::Refused,
       "Assets/deep"},
      {"a tree removed through a link on the way", LinkAt::Middle,
       [](const ProjectFolderIo& io) { return io.remove_dir_all("Assets/deep/sub"); }, Outcome::Refused, "Assets/deep"},
      {"a file replaced through a link on the way", LinkAt::Middle,
       [](const ProjectFolderIo& io) {
         // The link stands two names before the file. The error has to name "Assets/deep", where
         // the walk stopped, and not the path that was asked for.
         return io.write_atomic("Assets/deep/sub/deep.txt", "x", FileSecrecy::Ordinary);
       },
       Outcome::Refused, "Assets/deep"},
      {"a rename through a link on the way", LinkAt::Middle,
       [](const ProjectFolderIo& io) { return io.rename("Assets/deep/keep.txt", "Assets/k.txt"); }, Outcome::Refused,
       "Assets/deep"},
      {"the same path with dots and slashes", LinkAt::Middle,
       [](const ProjectFolderIo& io) { return io.write("./Assets//deep/./keep.txt", "x"); }, Outcome::Refused,
       "Assets/deep"},

      // A file a link to a file outside.
      {"a linked file written", LinkAt::FileOutside,
       [](const ProjectFolderIo& io) { return io.write("Packages/manifest.json", "{}"); }, Outcome::Refused,
       "Packages/manifest.json"},
      {"a linked file replaced whole", LinkAt::FileOutside,
       [](const ProjectFolderIo& io) { return io.write_atomic("Packages/manifest.json", "{}", FileSecrecy::Ordinary); },
       Outcome::Refused, "Packages/manifest.json"},
      {"a linked file truncated", LinkAt::FileOutside,
       [](const ProjectFolderIo& io) {
         // Opening this way would empty the file outside before a single byte was written, so the
         // refusal has to come at the open and not at a later write.
         return open_with(io, {.write = true, .truncate = true}, "Packages/manifest.json");
       },
       Outcome::Refused, "Packages/manifest.json"},
      {"a linked file removed removes the link", LinkAt::FileOutside,
       [](const ProjectFolderIo& io) { return io.remove_file("Packages/manifest.json"); }, Outcome::Done, "",
       [](const fs::path& project) { EXPECT_TRUE(nothing_at(project / "Packages/manifest.json")); }},
      {"a rename over a linked file replaces the link", LinkAt::FileOutside,
       [](const ProjectFolderIo& io) { return io.rename("Assets/a.txt", "Packages/manifest.json"); }, Outcome::Done, "",
       [](const fs::path& project) {
         // A rename replaces the name and does not follow it. The place of the link is now taken
         // by the plain file from Assets with its content "a", while the file outside keeps its
         // own, which run checks.
         EXPECT_FALSE(is_link(project / "Packages/manifest.json"));
         EXPECT_EQ(base::testing::TempDir::read_file(project / "Packages/manifest.json"), "a");
       }},
      {"a linked file read", LinkAt::FileOutside,
       [](const ProjectFolderIo& io) { return reads(io, "Packages/manifest.json", Sentinel::kFile); }, Outcome::Done},

      // A link to nothing: a write must not make what it names.
      {"a dangling link written", LinkAt::Dangling,
       [](const ProjectFolderIo& io) { return io.write("Packages/gone", "x"); }, Outcome::Refused, "Packages/gone"},
      {"a dangling link replaced whole", LinkAt::Dangling,
       [](const ProjectFolderIo& io) { return io.write_atomic("Packages/gone", "x", FileSecrecy::Ordinary); },
       Outcome::Refused, "Packages/gone"},
      {"folders made through a dangling link", LinkAt::Dangling,
       [](const ProjectFolderIo& io) { return io.create_dir_all("Packages/gone/x"); }, Outcome::Refused,
       "Packages/gone"},
      {"a new file at a dangling link", LinkAt::Dangling,
       [](const ProjectFolderIo& io) { return ignore_value(io.create_new("Packages/gone")); }, Outcome::Fails},
      {"a dangling link removed", LinkAt::Dangling,
       [](const ProjectFolderIo& io) { return io.remove_dir_all("Packages/gone"); }, Outcome::Done, "",
       [](const fs::path& project) { EXPECT_TRUE(nothing_at(project / "Packages/gone")); }},

      // Links inside a folder removed whole are removed as links.
      {"a tree holding links removed", LinkAt::InsideARemoval,
       [](const ProjectFolderIo& io) { return io.remove_dir_all("Assets/tree"); }, Outcome::Done, "",
       [](const fs::path& project) {
         // What the two links pointed at is checked by run. Here the neighbour a.txt shows that
         // the removal stayed within the tree.
         EXPECT_TRUE(nothing_at(project / "Assets/tree"));
         EXPECT_TRUE(fs::exists(project / "Assets/a.txt"));
       }},

      // A project without links works as it always did.
      {"folders made", LinkAt::None, [](const ProjectFolderIo& io) { return io.create_dir_all("Assets/new/deeper"); },
       Outcome::Done, "",
       [](const fs::path& project) { EXPECT_TRUE(fs::is_directory(project / "Assets/new/deeper")); }},
      {"a path through .. that stays inside", LinkAt::None,
       [](const ProjectFolderIo& io) { return io.write("Packages/../Assets/b.txt", "b"); }, Outcome::Done, "",
       [](const fs::path& project) { EXPECT_EQ(base::testing::TempDir::read_file(project / "Assets/b.txt"), "b"); }},
      {"a path through .. that leaves", LinkAt::None,
       [](const ProjectFolderIo& io) { return io.write("Assets/../../outside/file.txt", "x"); }, Outcome::Fails},
      {"a tree removed", LinkAt::None, [](const ProjectFolderIo& io) { return io.remove_dir_all("Packages"); },
       Outcome::Done, "", [](const fs::path& project) { EXPECT_TRUE(nothing_at(project / "Packages")); }},
      {"the project folder itself is no path to change", LinkAt::None,
       [](const ProjectFolderIo& io) { return io.remove_dir_all("."); }, Outcome::Fails},
  };
  return table;
}

// Forces no way of walking, so a kernel that offers openat2 can resolve a path in a single call.
// The next test repeats the table without it.
TEST_F(NoLinkChangesTest, EveryOperationAgainstEveryLinkWithOpenat2) {
  for (const auto& row : rows()) run(row);
}

// Where openat2 is refused (an old kernel, a seccomp filter), the walk one
// name at a time gives the same answers.
TEST_F(NoLinkChangesTest, EveryOperationAgainstEveryLinkWalkingNameByName) {
  // Holds for as long as this object lives, so it has to be declared before the loop and ends with
  // the test.
  beneath::ScopedWalkOnly walk;
  for (const auto& row : rows()) run(row);
}

// Where the project lies is the user's choice: a link on the way to the
// project folder itself is followed.
TEST_F(NoLinkChangesTest, ALinkToTheProjectFolderItselfIsFollowed) {
  base::testing::TempDir dir;
  dir.write("real/proj/Assets/a.txt", "a");
  // The link is a parent of the project folder: "linked" leads to "real", and the project is
  // opened as "linked/proj". The refusal of links therefore starts below the project folder and
  // not at the root of the file system.
  plant_link(dir / "linked", dir / "real");
  const ProjectFolderIo io(dir / "linked/proj");
  // Three different changes, because each needs the project folder in its own way: a direct write,
  // a replacement that makes a temporary file and renames it, and the making of nested folders.
  ASSERT_TRUE(io.write("Assets/b.txt", "b"));
  ASSERT_TRUE(io.write_atomic("Assets/a.txt", "A", FileSecrecy::Ordinary));
  ASSERT_TRUE(io.create_dir_all("Packages/x"));
  // Read by the real path, which shows that the changes went through the link to the real project.
  EXPECT_EQ(dir.read("real/proj/Assets/b.txt"), "b");
  EXPECT_EQ(dir.read("real/proj/Assets/a.txt"), "A");
  EXPECT_TRUE(fs::is_directory(dir / "real/proj/Packages/x"));
}

// The question a change asks before anything moves: the first link on the
// way, the last name included.
TEST(FindLinkTest, NamesTheFirstLinkOnTheWay) {
  base::testing::TempDir dir;
  Sentinel sentinel(dir / "outside");
  dir.write("proj/Assets/a.txt", "a");
  plant_link(dir / "proj/Packages", sentinel.folder());
  plant_link(dir / "proj/Assets/pkg", sentinel.folder());
  const ProjectFolderIo io(dir / "proj");
  // Besides the links, the rows cover ways that end early: "Assets/a.txt/below" goes through a
  // plain file and "Assets/missing/x" through nothing. Both mean that there is no link, not that
  // the question failed. The empty path stands for the project folder, which is not looked at as a
  // link.
  struct Row {
    const char* path;
    const char* link;  // nullptr: none
  } rows[] = {
      {"Packages", "Packages"},      {"Packages/sub/deep.txt", "Packages"},
      {"Assets/pkg", "Assets/pkg"},  {"./Assets//pkg/keep.txt", "Assets/pkg"},
      {"Assets/a.txt", nullptr},     {"Assets/a.txt/below", nullptr},
      {"Assets/missing/x", nullptr}, {"", nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    auto found = io.find_link(row.path);
    // The answer has two layers: the result tells whether the path could be asked about at all,
    // and the optional inside whether a link was found.
    ASSERT_TRUE(found) << found.error().describe();
    if (row.link == nullptr) {
      EXPECT_FALSE(*found) << (*found)->string();
    } else {
      ASSERT_TRUE(*found);
      // Extra dots and slashes are gone from the answer: "./Assets//pkg/keep.txt" gives
      // "Assets/pkg". The generic form compares with forward slashes on every platform.
      EXPECT_EQ((*found)->generic_string(), row.link);
    }
  }
  // Paths that leave the project are errors and not "no link". An empty optional in a good result
  // would count as true here, so these two lines tell the cases apart, and a caller cannot take
  // such a path for one free of links.
  EXPECT_FALSE(io.find_link("/etc"));
  EXPECT_FALSE(io.find_link("../outside"));
  EXPECT_TRUE(sentinel.untouched());
}

}  // namespace
}  // namespace brumo_vpm::io
