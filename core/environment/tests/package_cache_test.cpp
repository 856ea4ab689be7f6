/*
 * Checks that clear_package_cache deletes package archives and their .sha256 files from the
 * folders directly below Repos and leaves the rest. Each test builds a tree in a temporary folder,
 * runs the function and looks at what remains or which error comes back.
 */
#include "core/environment/package_cache.hpp"

#include <gtest/gtest.h>

#include "base/testing/temp_dir.hpp"
#include "core/io/testing/faulty_environment_io.hpp"

namespace brumo_vpm::environment {
namespace {

TEST(ClearPackageCache, RemovesOnlyArchivesOneLevelDown) {
  base::testing::TempDir dir;
  struct Row {
    std::string path;
    bool removed;
  };
  // A file goes when it lies exactly one folder below Repos, starts with brumo- and ends in .zip
  // or .zip.sha256, all case-sensitive. In the last row brumo-dir.zip is a folder, so its matching
  // name does not get it removed.
  const std::vector<Row> rows = {
      {"Repos/com.a/brumo-com.a-1.0.0.zip", true},
      {"Repos/com.a/brumo-com.a-1.0.0.zip.sha256", true},
      {"Repos/com.a/brumo-com.a-2.0.0.zip", true},
      {"Repos/com.b/brumo-com.b-1.0.0.zip.sha256", true},  // its archive is missing
      {"Repos/vur-official.json", false},
      {"Repos/brumo-top.zip", false},
      {"Repos/com.a/deeper/brumo-x.zip", false},
      {"Repos/com.a/brumo-x.ZIP", false},
      {"Repos/com.a/Brumo-x.zip", false},
      {"Repos/com.a/brumo-x.sha256", false},
      {"Repos/com.a/other.zip", false},
      {"Repos/com.a/brumo-dir.zip/brumo-inner.zip", false},
  };
  for (const auto& row : rows) dir.write(row.path, "x");
  // The link's name matches, but it is not a regular file; neither it nor its target is removed.
  std::filesystem::create_symlink(dir / "Repos/com.a/other.zip", dir / "Repos/com.a/brumo-link.zip");
  ASSERT_TRUE(clear_package_cache(io::DefaultEnvironmentIo(dir.path())));
  for (const auto& row : rows) EXPECT_EQ(std::filesystem::exists(dir / row.path), !row.removed) << row.path;
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "Repos/com.a/brumo-link.zip"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "Repos/com.a"));
}

TEST(ClearPackageCache, EmptyMissingAndFailing) {
  base::testing::TempDir dir;
  io::DefaultEnvironmentIo io(dir.path());
  // A missing Repos folder is an error, while an empty one is a success.
  auto missing = clear_package_cache(io);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), base::IoErrorKind::NotFound);

  std::filesystem::create_directories(dir / "Repos");
  EXPECT_TRUE(clear_package_cache(io));

  dir.write("Repos/p/brumo-p-1.zip", "x");
  io::testing::FaultyEnvironmentIo faulty(std::make_shared<io::DefaultEnvironmentIo>(dir.path()));
  // A failed removal is passed on to the caller instead of being skipped.
  faulty.fail(io::testing::IoOp::RemoveFile, base::IoError(base::IoErrorKind::Other, "busy"));
  auto failed = clear_package_cache(faulty);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "busy");
}

}  // namespace
}  // namespace brumo_vpm::environment
