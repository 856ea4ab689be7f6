/*
 * Checks that items are moved to the trash in the layout shared by Linux desktops: the item under
 * files/ and a matching .trashinfo under info/. The first tests go through move_to_trash with
 * XDG_DATA_HOME pointed into a temporary folder, which keeps the user's real trash out of it. The
 * later ones call the trash_detail steps directly: open_top_trash chooses and creates the trash of
 * a mount, trash_into moves an item there, and mount_top and encode_trash_path supply the mount's
 * top folder and the stored path. Failures must leave the item in place.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "app/platform/linux/trash_dirs.hpp"
#include "app/platform/trash.hpp"
#include "base/testing/scoped_env.hpp"
#include "base/testing/temp_dir.hpp"

namespace quelb::platform {
namespace {

namespace fs = std::filesystem;
using base::testing::ScopedEnv;
using base::testing::TempDir;

// A missing folder gives an empty list, so a caller cannot tell it from an empty one. Sorting is
// needed because directory_iterator promises no order.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// lstat describes a link itself, not what it points to.
mode_t mode_of(const fs::path& path) {
  struct stat info{};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode;
}

TEST(Trash, MovesAFolderIntoTheHomeTrashWithItsInfoFile) {
  TempDir dir;
  ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
  dir.write("work/My Project%/Assets/a.txt", "kept");

  ASSERT_TRUE(move_to_trash(dir / "work/My Project%/")) << "a trailing separator names the same folder";

  EXPECT_FALSE(fs::exists(dir / "work/My Project%"));
  EXPECT_EQ(dir.read("data/Trash/files/My Project%/Assets/a.txt"), "kept");
  // The info file keeps the plain name, with its space and percent sign; only the Path value
  // inside is encoded, so "My Project%" becomes My%20Project%25.
  const std::string info = dir.read("data/Trash/info/My Project%.trashinfo");
  EXPECT_TRUE(std::regex_match(
      info,
      std::regex(R"(\[Trash Info\]\nPath=/.*/work/My%20Project%25\nDeletionDate=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\n)")))
      << info;
  EXPECT_EQ(mode_of(dir / "data/Trash") & 0777, 0700u);
  EXPECT_EQ(mode_of(dir / "data/Trash/files") & 0777, 0700u);
  EXPECT_EQ(mode_of(dir / "data/Trash/info/My Project%.trashinfo") & 0777, 0600u);
}

// Round 0 gets Foo. Round 1 finds Foo taken and Foo.2 held by the leftover, so it gets Foo.3, and
// round 2 gets Foo.4. The number starts at 2 and is added to the end of the name.
TEST(Trash, TakesTheNextFreeNameWhenTheNameIsTaken) {
  TempDir dir;
  ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
  // An entry in files/ without its info file still holds its name.
  dir.write("data/Trash/files/Foo.2", "left over");
  fs::create_directories(dir / "data/Trash/info");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    dir.write("work/Foo/file", std::to_string(round));
    ASSERT_TRUE(move_to_trash(dir / "work/Foo"));
  }
  EXPECT_EQ(names_in(dir / "data/Trash/files"), (std::vector<std::string>{"Foo", "Foo.2", "Foo.3", "Foo.4"}));
  // Foo.2 has no info file because the leftover never had one. Foo.trashinfo comes last since
  // digits sort before letters.
  EXPECT_EQ(names_in(dir / "data/Trash/info"),
            (std::vector<std::string>{"Foo.3.trashinfo", "Foo.4.trashinfo", "Foo.trashinfo"}));
  EXPECT_EQ(dir.read("data/Trash/files/Foo/file"), "0");
  EXPECT_EQ(dir.read("data/Trash/files/Foo.3/file"), "1");
  EXPECT_EQ(dir.read("data/Trash/files/Foo.4/file"), "2");
  EXPECT_EQ(dir.read("data/Trash/files/Foo.2"), "left over");
}

TEST(Trash, MovesALinkItselfAndLeavesItsTargetAlone) {
  TempDir dir;
  ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
  dir.write("target/file", "x");
  fs::create_directory_symlink(dir / "target", dir / "link");
  ASSERT_TRUE(move_to_trash(dir / "link"));
  EXPECT_TRUE(fs::is_symlink(dir / "data/Trash/files/link"));
  EXPECT_EQ(dir.read("target/file"), "x");
  // symlink_status looks at the name itself, while fs::exists on the path would follow the link.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
}

TEST(Trash, FailsAndLeavesTheItemWhenTheTrashCannotBeUsed) {
  TempDir dir;
  {
    SCOPED_TRACE("missing item");
    ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    auto moved = move_to_trash(dir / "none");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().kind(), base::IoErrorKind::NotFound);
    // A failed move may not leave an info file that describes nothing.
    EXPECT_EQ(names_in(dir / "data/Trash/info"), std::vector<std::string>{});
  }
  struct Row {
    const char* name;
    const char* trash_file;  // a file standing where a trash folder belongs
  };
  for (const Row row : {Row{"Trash is a file", "data2/Trash"}, Row{"files is a file", "data3/Trash/files"},
                        Row{"info is a file", "data4/Trash/info"}}) {
    SCOPED_TRACE(row.name);
    const fs::path blocker = dir.write(row.trash_file, "");
    // Finds the data home above the blocking file. For data2/Trash the parent is already data2;
    // for data3/Trash/files the parent is Trash, so one more step up gives data3.
    const fs::path data_home =
        blocker.parent_path().filename() == "Trash" ? blocker.parent_path().parent_path() : blocker.parent_path();
    ScopedEnv data("XDG_DATA_HOME", data_home.string());
    dir.write("work/Project/file", "still here");
    auto moved = move_to_trash(dir / "work/Project");
    ASSERT_FALSE(moved);
    EXPECT_NE(moved.error().describe().find("the trash cannot be used"), std::string::npos) << moved.error().describe();
    // The item has to be intact after the failure, which also lets the next row write the same
    // path again.
    EXPECT_EQ(dir.read("work/Project/file"), "still here");
  }
}

TEST(Trash, RefusesToMoveAcrossFileSystems) {
  TempDir dir;
  struct stat tmp{}, shm{};
  // The test needs two writable places on different devices. Where /dev/shm is missing, not
  // writable or on the same device as the temporary folder, it is skipped.
  if (::stat(dir.path().c_str(), &tmp) != 0 || ::stat("/dev/shm", &shm) != 0 || tmp.st_dev == shm.st_dev ||
      ::access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "needs /dev/shm on a file system of its own";
  }
  // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/dev/shm/quelb-trash-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path other = pattern;
  fs::create_directory(other / "Project");
  // Building the trash by hand forces the mismatch: trash_into gets a trash on one device and an
  // item on another, with no choice of a nearer trash in between.
  trash_detail::TrashDir trash{dir / "Trash", std::nullopt};
  fs::create_directories(trash.root / "files");
  fs::create_directories(trash.root / "info");

  auto moved = trash_detail::trash_into(trash, other / "Project");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().kind(), base::IoErrorKind::Unsupported);
  EXPECT_NE(moved.error().message().find("another file system"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(other / "Project")) << "nothing is copied and deleted";
  // The info folder must be empty again, as no item arrived that an entry could describe.
  EXPECT_EQ(names_in(trash.root / "info"), std::vector<std::string>{});
  fs::remove_all(other);
}

// The shared .Trash is used only when it is a real folder with the sticky bit, and then through a
// subfolder named after the user id. Otherwise the choice falls to .Trash-<uid>, for example
// .Trash-1000, and if that is a link the call fails.
TEST(Trash, ChoosesTheTrashAtTheTopOfAMount) {
  const uid_t uid = ::getuid();
  const std::string own = ".Trash-" + std::to_string(uid);
  struct Row {
    const char* name;
    // A plain function pointer takes only lambdas without captures, so a row that needs the user
    // id asks for it again.
    void (*prepare)(const fs::path& top);
    std::string expected;  // relative to the top; empty when refused
  };
  const std::vector<Row> rows = {
      {"no shared trash", [](const fs::path&) {}, own},
      {"sticky shared trash",
       [](const fs::path& top) {
         // The mode is set with a separate chmod because the umask would cut the one given at
         // creation.
         fs::create_directory(top / ".Trash");
         ::chmod((top / ".Trash").c_str(), 01777);
       },
       ".Trash/" + std::to_string(uid)},
      {"shared trash without the sticky bit",
       [](const fs::path& top) {
         fs::create_directory(top / ".Trash");
         ::chmod((top / ".Trash").c_str(), 0777);
       },
       own},
      {"shared trash that is a link to a sticky folder",
       [](const fs::path& top) {
         // The target has the right mode by itself, so only the link in front of it can cause the
         // refusal.
         fs::create_directory(top / "elsewhere");
         ::chmod((top / "elsewhere").c_str(), 01777);
         fs::create_directory_symlink(top / "elsewhere", top / ".Trash");
       },
       own},
      {"own trash that is a link",
       [](const fs::path& top) {
         fs::create_directory(top / "elsewhere");
         fs::create_directory_symlink(top / "elsewhere", top / (".Trash-" + std::to_string(::getuid())));
       },
       ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir top;
    row.prepare(top.path());
    auto trash = trash_detail::open_top_trash(top.path(), uid);
    if (row.expected.empty()) {
      EXPECT_FALSE(trash);
      continue;
    }
    ASSERT_TRUE(trash) << trash.error().describe();
    EXPECT_EQ(trash->root, top / row.expected);
    // For the shared trash too, paths are stored relative to the top of the mount, not to the
    // user's subfolder.
    EXPECT_EQ(trash->relative_to, top.path());
    EXPECT_TRUE(fs::is_directory(trash->root / "files"));
    EXPECT_TRUE(fs::is_directory(trash->root / "info"));
    EXPECT_EQ(mode_of(trash->root) & 0777, 0700u);
  }
}

// The stored path leaves out the mount's own location, so Path=projects/Foo stays right when the
// volume is mounted elsewhere. trash_into answers where the item now lies.
TEST(Trash, AMountTrashStoresThePathRelativeToTheMount) {
  TempDir top;
  top.write("projects/Foo/file", "x");
  auto trash = trash_detail::open_top_trash(top.path(), ::getuid());
  ASSERT_TRUE(trash);
  auto moved = trash_detail::trash_into(*trash, top / "projects/Foo");
  ASSERT_TRUE(moved) << moved.error().describe();
  EXPECT_EQ(*moved, trash->root / "files/Foo");
  const std::string info = top.read(".Trash-" + std::to_string(::getuid()) + "/info/Foo.trashinfo");
  EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=projects/Foo\nDeletionDate=")) << info;
}

// The parent of the result must lie on another device, or the search stopped too early. When the
// result is the root folder there is no parent to compare.
TEST(Trash, TheMountTopIsTheHighestFolderOnTheSameDevice) {
  TempDir dir;
  struct stat own{};
  ASSERT_EQ(::stat(dir.path().c_str(), &own), 0);
  const fs::path top = trash_detail::mount_top(dir.path(), own.st_dev);
  EXPECT_TRUE(dir.path().string().starts_with(top.string()));
  struct stat above{};
  if (top != top.root_path()) {
    ASSERT_EQ(::stat(top.parent_path().c_str(), &above), 0);
    EXPECT_NE(above.st_dev, own.st_dev);
  }
}

// Slashes and the marks -_.!~*'() stay as they are. Other special characters are encoded byte by
// byte: a newline becomes %0A, and é, two bytes in UTF-8, becomes %C3%A9.
TEST(Trash, EncodesThePathAsAUriPath) {
  struct Row {
    std::string_view path, encoded;
  };
  for (const Row row : {
           Row{"/home/u/Projects/Foo", "/home/u/Projects/Foo"},
           Row{"/a b/c%d", "/a%20b/c%25d"},
           Row{"/keep-_.!~*'()", "/keep-_.!~*'()"},
           Row{"/x\ny#?&=", "/x%0Ay%23%3F%26%3D"},
           Row{"/\xC3\xA9t\xC3\xA9", "/%C3%A9t%C3%A9"},
       }) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(trash_detail::encode_trash_path(row.path), row.encoded);
  }
}

}  // namespace
}  // namespace quelb::platform
