/*
 * Plays writer and sweep against each other on real files in one process. The writer's side comes
 * from the environment's open options or from a direct call on a descriptor, and the sweep's side
 * from a second open of the same path. Both sides can live in one process because the locks belong
 * to an open file and not to the process.
 */
#include "core/io/writer_lock.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/testing/temp_dir.hpp"
#include "base/unique_fd.hpp"
#include "core/io/environment_io.hpp"

namespace brumo_vpm::io {
namespace {

namespace fs = std::filesystem;
using base::IoErrorKind;
using base::UniqueFd;

// What a sweep would see of the file now: true when it could take its lock.
bool sweep_could_take(const fs::path& path) {
  // A separate open gives the probe a lock owner of its own. It closes on return, which drops a
  // lock it took, so one probe does not disturb the next. Reading is enough, since the sweeper's
  // lock is a read lock.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(fd.valid()) << path;
  auto taken = try_sweeper_lock(fd.get(), path);
  EXPECT_TRUE(taken) << taken.error().message();
  // A failed probe counts as not taken, after the expectation above has reported it.
  return taken && *taken;
}

TEST(WriterLock, AFileOpenedWithTheWritersLockIsHeldUntilItIsClosed) {
  base::testing::TempDir dir;
  DefaultEnvironmentIo io(dir.path());
  auto file = io.open_with_options({.read = true, .write = true, .create_new = true, .writer_lock = true}, "a.part");
  ASSERT_TRUE(file) << file.error().message();
  ASSERT_TRUE((*file)->write_all("some bytes"));
  EXPECT_FALSE(sweep_could_take(dir / "a.part"));
  ASSERT_TRUE((*file)->close());
  EXPECT_TRUE(sweep_could_take(dir / "a.part"));

  // Without the lock, nothing shows the writer.
  auto plain = io.create_new("b.part");
  ASSERT_TRUE(plain);
  // `plain` is still open at this point, so it is the lock and not the open file that the probe
  // notices.
  EXPECT_TRUE(sweep_could_take(dir / "b.part"));
}

TEST(WriterLock, OnlyANewFileOpenForWritingTakesIt) {
  struct Row {
    const char* what;
    FileOpenOptions options;
  };
  // The first row may open a file that exists already, and the second could not carry a write lock
  // because it is not open for writing.
  const std::vector<Row> rows = {
      {"an existing file", {.read = true, .write = true, .create = true, .writer_lock = true}},
      {"read only", {.read = true, .create_new = true, .writer_lock = true}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    base::testing::TempDir dir;
    DefaultEnvironmentIo io(dir.path());
    auto file = io.open_with_options(row.options, "f");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().kind(), IoErrorKind::InvalidInput);
    // The refusal has to come before the file is created, or a useless empty file would stay
    // behind.
    EXPECT_FALSE(fs::exists(dir / "f"));
  }
}

// A sweep that came between the writer's create and its lock found the file
// unheld and removed it: the writer learns its name is gone and tries another.
TEST(WriterLock, AFileASweepRemovedBeforeItWasLockedCountsAsTaken) {
  struct Row {
    const char* what;
    std::function<void(const fs::path&)> sweep;
  };
  const std::vector<Row> rows = {
      {"removed", [](const fs::path& path) { fs::remove(path); }},
      {"removed and its name given to another file",
       [](const fs::path& path) {
         fs::remove(path);
         // The writer's descriptor keeps the removed file's inode in use, so this file gets a
         // different one and the comparison of inodes can tell them apart.
         UniqueFd other(::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600));
         ASSERT_TRUE(other.valid());
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    base::testing::TempDir dir;
    const fs::path path = dir / "x.temp.0";
    // The file is opened by hand so that the sweep can run between the create and the lock.
    UniqueFd fd(::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd.valid());
    row.sweep(path);
    auto held = hold_writer_lock(fd.get(), path);
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error().kind(), IoErrorKind::AlreadyExists);
  }
}

}  // namespace
}  // namespace brumo_vpm::io
