// Reading a whole file a user named: whatever is at the name, the read ends at
// once and within its bound.

#include "base/whole_file.hpp"

#include <gtest/gtest.h>

#include "base/testing/fifo_and_socket.hpp"
#include "base/testing/temp_dir.hpp"

namespace base {
namespace {

namespace fs = std::filesystem;

TEST(ReadRegularFile, ReadsOnlyARegularFileWithinItsBound) {
  testing::TempDir dir;
  dir.write("small.txt", "hello");
  dir.write("exact.txt", std::string(64, 'x'));
  dir.write("large.txt", std::string(65, 'x'));
  fs::create_directories(dir / "folder");
  // A FIFO nobody writes to: opening it the usual way would wait for ever.
  testing::make_fifo(dir / "pipe");
  fs::create_symlink(dir / "small.txt", dir / "link");
  fs::create_symlink(dir / "pipe", dir / "pipe-link");
  struct Row {
    fs::path path;
    std::optional<std::string> bytes;
    IoErrorKind kind = IoErrorKind::Other;
    std::string message_end = {};
  };
  const Row rows[] = {
      {dir / "small.txt", "hello"},
      {dir / "exact.txt", std::string(64, 'x')},
      {dir / "link", "hello"},
      {dir / "large.txt", std::nullopt, IoErrorKind::InvalidData,
       "large.txt: the file is too large (65 bytes, at most 64)"},
      {dir / "pipe", std::nullopt, IoErrorKind::InvalidInput, "pipe: not a regular file"},
      {dir / "pipe-link", std::nullopt, IoErrorKind::InvalidInput, "pipe-link: not a regular file"},
      {"/dev/zero", std::nullopt, IoErrorKind::InvalidInput, "/dev/zero: not a regular file"},
      {dir / "folder", std::nullopt, IoErrorKind::InvalidInput, "folder: not a regular file"},
      {dir / "missing", std::nullopt, IoErrorKind::NotFound},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    auto read = read_regular_file(row.path, 64);
    if (row.bytes) {
      ASSERT_TRUE(read.has_value()) << read.error().describe();
      EXPECT_EQ(*read, *row.bytes);
      continue;
    }
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind(), row.kind);
    EXPECT_TRUE(read.error().message().ends_with(row.message_end)) << read.error().message();
  }
}

}  // namespace
}  // namespace base
