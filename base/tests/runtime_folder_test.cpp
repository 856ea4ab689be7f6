/*
 * Checks how user_runtime_folder chooses its folder: an absolute XDG_RUNTIME_DIR first, otherwise
 * a folder named after the effective user id in TMPDIR, or in /tmp if that is unset. The fallback
 * is created when missing, and an existing one is accepted only if it is a real folder, owned by
 * the user and closed to others. The tests steer it through environment variables, which ScopedEnv
 * holds for the length of a test.
 */
#include "base/runtime_folder.hpp"

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/testing/scoped_env.hpp"
#include "base/testing/temp_dir.hpp"

namespace base {
namespace {

namespace fs = std::filesystem;

using base::testing::ScopedEnv;

TEST(UserRuntimeFolder, XdgRuntimeDirWinsWhenAbsolute) {
  ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/4242");
  auto folder = user_runtime_folder();
  ASSERT_TRUE(folder) << folder.error().describe();
  EXPECT_EQ(*folder, "/run/user/4242");
}

// Without XDG_RUNTIME_DIR another user must not be able to plant or hold a lock
// file, so the fallback folder is used only when it is private to us.
TEST(UserRuntimeFolder, FallbackIsAPrivateFolderOfOursInTmpdir) {
  testing::TempDir tmp;
  // A relative value counts as not set, which sends every row below to the fallback.
  ScopedEnv runtime("XDG_RUNTIME_DIR", "relative/is/ignored");
  ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
  const fs::path expected = tmp / ("quelb-" + std::to_string(::geteuid()));
  struct Row {
    const char* name;
    std::function<void()> prepare;  // what is already there
    const char* error;              // nullptr: accepted
  } rows[] = {
      {"missing: created 0700", [] {}, nullptr},
      {"private folder",
       [&] {
         fs::create_directory(expected);
         // The mode is set in a separate step because create_directory leaves it to the process's
         // umask.
         fs::permissions(expected, fs::perms(0700));
       },
       nullptr},
      {"link to a private folder",
       [&] {
         fs::create_directory(tmp / "elsewhere");
         fs::permissions(tmp / "elsewhere", fs::perms(0700));
         fs::create_directory_symlink(tmp / "elsewhere", expected);
       },
       "is a symbolic link"},
      {"a file", [&] { tmp.write(expected.filename().string(), "x"); }, "is not a folder"},
      {"open to the group",
       [&] {
         fs::create_directory(expected);
         fs::permissions(expected, fs::perms(0770));
       },
       "is open to others (mode 770)"},
      {"readable by all",
       [&] {
         fs::create_directory(expected);
         fs::permissions(expected, fs::perms(0755));
       },
       "is open to others (mode 755)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts with nothing at the expected path. For the symbolic link this removes the
    // link itself, not the folder it points to.
    fs::remove_all(expected);
    row.prepare();
    auto folder = user_runtime_folder();
    if (row.error == nullptr) {
      ASSERT_TRUE(folder) << folder.error().describe();
      EXPECT_EQ(*folder, expected);
      struct stat st{};
      // lstat does not follow links, so a link to a folder would fail the S_ISDIR check.
      ASSERT_EQ(::lstat(expected.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_mode & 07777, 0700u);
    } else {
      ASSERT_FALSE(folder);
      EXPECT_NE(folder.error().message().find(expected.string() + " " + row.error), std::string::npos)
          << folder.error().message();
    }
  }
}

TEST(UserRuntimeFolder, FolderOfAnotherUserIsRefused) {
  // Only root may give a folder away, and as root the effective user id is 0, which is why the
  // planted name ends in 0.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
  testing::TempDir tmp;
  ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
  const fs::path planted = tmp / "quelb-0";
  fs::create_directory(planted);
  // With the mode already private, the owner is the only thing left to refuse.
  fs::permissions(planted, fs::perms(0700));
  ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
  auto folder = user_runtime_folder();
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().message().find("belongs to user 65534"), std::string::npos) << folder.error().message();
}

TEST(UserRuntimeFolder, UnsetTmpdirMeansTmp) {
  ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  ScopedEnv tmpdir("TMPDIR", nullptr);
  auto folder = user_runtime_folder();
  ASSERT_TRUE(folder) << folder.error().describe();
  // This uses the real /tmp, so a folder already there under that name must itself pass the checks
  // for the test to succeed.
  EXPECT_EQ(*folder, fs::path("/tmp") / ("quelb-" + std::to_string(::geteuid())));
}

}  // namespace
}  // namespace base
