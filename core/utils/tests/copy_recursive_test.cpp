/*
 * Copies a real package folder from a temporary directory into a project with copy_recursive and
 * compares the resulting listing with an expected one, so missing, changed and surplus entries
 * show up alike. Folders lays out the source and two file accesses, the data one for reading and
 * the project one for writing, and kPackage is the tree a complete copy must give. Failures are
 * either set up on disk or injected through FaultyEnvironmentIo on one of the two sides.
 */
#include "core/utils/copy_recursive.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/testing/folder_tree.hpp"
#include "base/testing/temp_dir.hpp"
#include "core/io/testing/faulty_environment_io.hpp"

namespace brumo_vpm::utils {
namespace {

namespace fs = std::filesystem;
using base::IoErrorKind;
using base::testing::folder_tree;
using Tree = std::map<std::string, std::string>;

// A user package folder somewhere on disk and a project beside it.
struct Folders {
  // Declared first because the members below take their paths from it, and members are initialised
  // in declaration order.
  base::testing::TempDir dir;
  fs::path package = dir / "packages/com.example.local";
  io::DefaultEnvironmentIo data{dir / "data"};
  io::ProjectFolderIo project{dir / "project"};

  Folders() {
    dir.write("packages/com.example.local/package.json", "{}");
    dir.write("packages/com.example.local/.hidden", "h");
    dir.write("packages/com.example.local/Editor/Tool.cs", "tool");
    dir.write("packages/com.example.local/Editor/Deep/er/x.txt", "x");
    fs::create_directories(package / "Empty");
    fs::create_directories(dir / "project");
  }
};

// Must match what the Folders constructor writes: paths relative to the package, file contents as
// values and a marker for folders, the empty one included.
const Tree kPackage = {
    {".hidden", "h"},
    {"Editor", "<dir>"},
    {"Editor/Deep", "<dir>"},
    {"Editor/Deep/er", "<dir>"},
    {"Editor/Deep/er/x.txt", "x"},
    {"Editor/Tool.cs", "tool"},
    {"Empty", "<dir>"},
    {"package.json", "{}"},
};

TEST(CopyRecursiveTest, CopiesEveryFileAndFolderWhateverItsName) {
  Folders f;
  auto r = copy_recursive(f.data, f.package, f.project, "Packages/com.example.local");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(folder_tree(f.dir / "project/Packages/com.example.local"), kPackage);
}

// Both kinds of link are tried: followed, they would bring the secret folder or its key.txt into
// the copy, and either would make the tree differ from kPackage.
TEST(CopyRecursiveTest, LinksAreLeftOut) {
  Folders f;
  f.dir.write("secret/key.txt", "secret");
  fs::create_symlink(f.dir / "secret/key.txt", f.package / "file-link");
  fs::create_symlink(f.dir / "secret", f.package / "Editor/folder-link");
  auto r = copy_recursive(f.data, f.package, f.project, "out");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(folder_tree(f.dir / "project/out"), kPackage);
}

TEST(CopyRecursiveTest, AFileThatExistsAlreadyFailsTheCopy) {
  Folders f;
  f.dir.write("project/out/Editor/Tool.cs", "mine");
  auto r = copy_recursive(f.data, f.package, f.project, "out");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), IoErrorKind::AlreadyExists);
  // The failure must leave the earlier file's content in place, which the error kind alone does
  // not show.
  EXPECT_EQ(f.dir.read("project/out/Editor/Tool.cs"), "mine");
}

TEST(CopyRecursiveTest, ACopyIntoItselfIsRefusedBeforeAnythingIsCopied) {
  // The package folder holds the project, so the target lies inside it.
  base::testing::TempDir dir;
  dir.write("pkg/package.json", "{}");
  dir.write("pkg/Project/Assets/a.txt", "a");
  fs::create_symlink(dir / "pkg", dir / "pkg-link");
  io::DefaultEnvironmentIo data(dir / "data");
  struct Row {
    const char* what;
    fs::path project;
    fs::path target;
  };
  // The last row reaches the source under another name, pkg-link, so comparing path texts would
  // not notice that the target lies inside it.
  const std::vector<Row> rows = {
      {"target below the source", dir / "pkg/Project", "Packages/pkg"},
      {"target is the source", dir / "pkg", "."},
      {"through a link to the source", dir / "pkg-link/Project", "Packages/pkg"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const Tree before = folder_tree(dir.path());
    auto r = copy_recursive(data, dir / "pkg", io::ProjectFolderIo(row.project), row.target);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), IoErrorKind::InvalidInput);
    EXPECT_NE(r.error().message().find("into itself"), std::string::npos) << r.error().message();
    EXPECT_EQ(folder_tree(dir.path()), before);
  }
  // A sibling whose name starts like the source is not inside it.
  auto sibling = copy_recursive(data, dir / "pkg", io::ProjectFolderIo(dir / "pkg2"), "Packages/pkg");
  ASSERT_TRUE(sibling) << sibling.error().message();
}

TEST(CopyRecursiveTest, ErrorsEndTheCopy) {
  Folders f;
  struct Row {
    const char* what;
    io::testing::IoOp op;
    const char* path;
    bool source_side;
  };
  const std::vector<Row> rows = {
      {"a missing package folder", io::testing::IoOp::ReadDir, "com.example.local", true},
      {"an unreadable file", io::testing::IoOp::Read, "Tool.cs", true},
      {"an unreadable listing entry", io::testing::IoOp::ReadDirNext, "Deep", true},
      {"a failing write", io::testing::IoOp::Write, "x.txt", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // The rows share one Folders, so each gets its own target; leftovers of an earlier row could
    // otherwise end the copy with AlreadyExists.
    const fs::path target = std::string("out-") + row.path;
    // The first branch names the shared_ptr type of the interface because pointers to the two
    // concrete classes have no common type for the conditional expression.
    io::testing::FaultyEnvironmentIo faulty(
        row.source_side
            ? std::shared_ptr<const io::EnvironmentIo>(std::make_shared<io::DefaultEnvironmentIo>(f.dir / "data"))
            : std::make_shared<io::ProjectFolderIo>(f.dir / "project"));
    faulty.fail(row.op, base::IoError(IoErrorKind::Other, "injected"), row.path);
    auto r = row.source_side ? copy_recursive(faulty, f.package, f.project, target)
                             : copy_recursive(f.data, f.package, faulty, target);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "injected");
  }
}

}  // namespace
}  // namespace brumo_vpm::utils
