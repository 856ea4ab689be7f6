/*
 * Checks that a file copy carries content, mode and timestamps, and refuses links, pipes and
 * folders. Sources are prepared with known metadata, copied by path or into a folder held open by
 * descriptor, and then compared with the result. The refusal tests look at the error and, where a
 * link is the target, at the file behind it, which must stay unchanged.
 */
#include "base/file_copy.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <random>

#include "base/testing/temp_dir.hpp"

namespace base {
namespace {

namespace fs = std::filesystem;

// lstat reports on a link itself rather than the file it names, so a target that came out as a
// link would differ in st_mode.
struct stat stat_of(const fs::path& path) {
  struct stat st{};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

TEST(FileCopyTest, CopiesContentModeAndTimes) {
  testing::TempDir dir;
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(5);
  std::string big(3 << 20, '\0');
  for (auto& c : big) c = static_cast<char>(random());
  struct Row {
    const char* name;
    std::string content;
    mode_t mode;
    std::time_t mtime;
  };
  // The rows cover an empty file, an executable, a source nobody may write to and 3 MiB of data.
  // The negative time lies before 1970 and checks that the sign survives.
  const std::vector<Row> rows = {
      {"empty", "", 0644, 1000000000},
      {"script.sh", "#!/bin/sh\n", 0755, 978307200},
      {"read-only", "fixed", 0444, -315619200},
      {"big.bin", big, 0600, 1714571107},
  };
  // The temporary folder, and tmpfs when there is one: another file system
  // may need another way of copying.
  std::vector<fs::path> targets = {dir.path()};
  // Declared outside the if so that the second folder lives until the end of the test; it would
  // otherwise be gone before the copies.
  std::unique_ptr<testing::TempDir> shm;
  if (fs::is_directory("/dev/shm")) {
    ::setenv("TMPDIR", "/dev/shm", 1);
    // TMPDIR is set just while this object is built, which places its folder under /dev/shm.
    shm = std::make_unique<testing::TempDir>();
    ::unsetenv("TMPDIR");
    targets.push_back(shm->path());
  }
  for (const auto& row : rows) {
    const fs::path from = dir.write(std::string("src-") + row.name, row.content);
    // The mode is set after writing, because 0444 would stand in the way of filling the file, and
    // chmod ignores the umask.
    ASSERT_EQ(::chmod(from.c_str(), row.mode), 0);
    for (const auto& folder : targets) {
      SCOPED_TRACE(std::string(row.name) + " to " + folder.string());
      const struct timespec times[2] = {{row.mtime + 5, 7}, {row.mtime, 123456789}};
      // Done again for each target, since reading the source for the previous copy may have moved
      // its access time. The first entry is the access time, five seconds after the modification
      // time: 1000000005 for the "empty" row.
      ASSERT_EQ(::utimensat(AT_FDCWD, from.c_str(), times, 0), 0);
      const fs::path to = folder / row.name;
      auto copied = copy_regular_file(from, to);
      ASSERT_TRUE(copied) << copied.error().describe();
      // Before reading the copy, which may touch its access time.
      const auto a = stat_of(from);
      const auto b = stat_of(to);
      EXPECT_EQ(a.st_mode, b.st_mode);
      EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec);
      EXPECT_EQ(a.st_mtim.tv_nsec, b.st_mtim.tv_nsec);
      // The access time the source had before this copy read it.
      EXPECT_EQ(b.st_atim.tv_sec, row.mtime + 5);
      // Takes a full path, because the copy may be in the folder outside dir.
      EXPECT_EQ(testing::TempDir::read_file(to), row.content);
    }
  }
}

TEST(FileCopyTest, ReplacesAFileButNeverFollowsLinks) {
  testing::TempDir dir;
  const fs::path from = dir.write("from.txt", "new");
  // Longer than the new content: 26 bytes against 3. If the old file were overwritten without
  // being cut, its tail would remain.
  dir.write("old.txt", "old content that is longer");
  ASSERT_TRUE(copy_regular_file(from, dir / "old.txt"));
  EXPECT_EQ(dir.read("old.txt"), "new");

  // A link as the target: the file it names stays as it was.
  const fs::path victim = dir.write("victim.txt", "keep");
  fs::create_symlink(victim, dir / "link-target");
  auto to_link = copy_regular_file(from, dir / "link-target");
  ASSERT_FALSE(to_link);
  EXPECT_EQ(dir.read("victim.txt"), "keep");

  // A link as the source.
  fs::create_symlink(from, dir / "link-source");
  EXPECT_FALSE(copy_regular_file(dir / "link-source", dir / "out1"));
}

// Into a folder held open: the copy lands there wherever the folder has
// moved, and a link at the name is not followed.
TEST(FileCopyTest, IntoAHeldFolderTheCopyNeverLooksThePathUpAgain) {
  testing::TempDir dir;
  dir.write("source.txt", "content");
  dir.write("outside.txt", "outside");
  fs::create_directories(dir / "held");
  fs::create_symlink(dir / "outside.txt", dir / "held/linked.txt");
  const int folder = ::open((dir / "held").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  fs::rename(dir / "held", dir / "moved");
  fs::create_directories(dir / "held");
  // The descriptor and the name choose the place; the last argument is the path used in messages.
  // The folder stands at "moved" by now, so a copy that used that path would land in the new
  // "held".
  EXPECT_TRUE(copy_regular_file_at(dir / "source.txt", folder, "copy.txt", dir / "held/copy.txt"));
  auto through_link = copy_regular_file_at(dir / "source.txt", folder, "linked.txt", dir / "held/linked.txt");
  ::close(folder);
  EXPECT_EQ(dir.read("moved/copy.txt"), "content");
  EXPECT_TRUE(fs::is_empty(dir / "held"));
  ASSERT_FALSE(through_link);
  // The error names the path the caller gave, although the folder has since moved.
  EXPECT_NE(through_link.error().message().find("create " + (dir / "held/linked.txt").string()), std::string::npos);
  EXPECT_EQ(dir.read("outside.txt"), "outside");
}

TEST(FileCopyTest, RefusesWhatIsNotARegularFile) {
  testing::TempDir dir;
  // Nobody has the pipe open for writing, so an ordinary blocking open for reading would hang the
  // test. The copy has to refuse it without waiting.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
  fs::create_directory(dir / "folder");
  for (const auto* name : {"pipe", "folder"}) {
    SCOPED_TRACE(name);
    auto copied = copy_regular_file(dir / name, dir / "out");
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().kind(), IoErrorKind::InvalidInput);
  }
  auto missing = copy_regular_file(dir / "missing", dir / "out");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), IoErrorKind::NotFound);
}

}  // namespace
}  // namespace base
