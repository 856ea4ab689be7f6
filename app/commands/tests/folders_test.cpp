/*
 * Checks that an unset default path in the settings is filled with a folder under HOME and kept,
 * and that a path is climbed to the nearest existing folder. Both tests point HOME into a
 * temporary folder, so the results do not depend on the machine. The settings are saved and loaded
 * again to show that the default was stored, not worked out anew.
 */
#include "app/commands/folders.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/testing/temp_dir.hpp"
#include "core/io/environment_io.hpp"

namespace quelb::utils {
namespace {

namespace fs = std::filesystem;

// Points HOME at a folder for one test.
class ScopedHome {
 public:
  explicit ScopedHome(const fs::path& home) {
    // Copied at once, as the setenv below may invalidate the pointer from getenv. An unset HOME
    // leaves old_ empty, so the destructor unsets it again rather than setting it to "".
    if (const char* old = std::getenv("HOME")) old_ = old;
    ::setenv("HOME", home.c_str(), 1);
  }
  ~ScopedHome() {
    if (old_) {
      ::setenv("HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

 private:
  std::optional<std::string> old_;
};

TEST(DefaultFolders, FillInTheHomeDefaultOnceAndLeaveASetValue) {
  base::testing::TempDir dir;
  ScopedHome home(dir / "home");
  brumo_vpm::io::DefaultEnvironmentIo io(dir / "data");
  state::SettingsState settings;

  auto first = settings.load_mut(io);
  ASSERT_TRUE(first.has_value()) << first.error().describe();
  EXPECT_EQ(default_project_backup_path(*first), (dir / "home/QUELB/Backups").string());
  EXPECT_EQ(default_project_path(*first), (dir / "home/QUELB/Projects").string());
  EXPECT_TRUE(first->changed());
  ASSERT_TRUE(std::move(*first).maybe_save().has_value());
  EXPECT_FALSE(fs::exists(dir / "home/QUELB"));  // named, not created

  auto second = settings.load_mut(io);
  EXPECT_EQ(default_project_backup_path(*second), (dir / "home/QUELB/Backups").string());
  EXPECT_FALSE(second->changed());
  (*second)->vpm.default_project_path = "";
  EXPECT_EQ(default_project_path(*second), "");  // an empty value counts as set
  EXPECT_FALSE(second->changed());
}

TEST(ExistingDirOrHome, ClimbsToAnExistingFolder) {
  base::testing::TempDir dir;
  // This folder is not created here, so the rows that fall back to HOME also show that it is
  // returned without having to exist.
  ScopedHome home(dir / "home");
  dir.write("a/file", "x");
  struct Row {
    fs::path path, expected;
  };
  const Row rows[] = {
      {dir / "a", dir / "a"},
      {dir / "a/missing/deeper", dir / "a"},
      {dir / "a/file/below", dir / "a"},  // a file is no folder: its parent is
      {"", dir / "home"},
      {"no-such-relative/folder", dir / "home"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(existing_dir_or_home(row.path), row.expected);
  }
}

}  // namespace
}  // namespace quelb::utils
