#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/platform/file_lock.hpp"
#include "app/platform/home_folder.hpp"
#include "app/platform/shell_open.hpp"
#include "app/platform/windows_command_line.hpp"
#include "base/testing/temp_dir.hpp"
#include "base/testing/wait.hpp"

extern char** environ;

namespace quelb::platform {
namespace {

// The lock holder program, running until its standard input closes.
class LockHolder {
 public:
  LockHolder(const char* kind, const std::filesystem::path& file) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::string program = QUELB_LOCK_HOLDER, kind_text = kind, path = file.string();
    char* argv[] = {program.data(), kind_text.data(), path.data(), nullptr};
    EXPECT_EQ(::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    char buffer[16] = {};
    const auto got = ::read(out[0], buffer, sizeof buffer - 1);
    ::close(out[0]);
    EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0), "locked\n");
  }
  // Lets the lock go and waits for the holder to end.
  void release() {
    if (stdin_ < 0) return;
    ::close(stdin_);
    stdin_ = -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  ~LockHolder() { release(); }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
};

TEST(FileLockProbe, AnswersWhetherAnotherProcessHoldsALock) {
  base::testing::TempDir dir;
  const auto file = dir.write("Temp/UnityLockFile", "");
  for (const char* kind : {"ofd", "posix", "flock"}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(test_file_lock(file), false);
    LockHolder holder(kind, file);
    EXPECT_EQ(test_file_lock(file), true);
    // Asking again changes nothing.
    EXPECT_EQ(test_file_lock(file), true);
    holder.release();
    EXPECT_EQ(test_file_lock(file), false);
  }
  auto missing = test_file_lock(dir / "Temp/none");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), base::IoErrorKind::NotFound);
}

TEST(HomeFolder, FallsBackToTheAccount) {
  const char* old = std::getenv("HOME");
  const std::string saved = old ? old : "";
  ::setenv("HOME", "relative/home", 1);
  auto home = home_folder();
  ASSERT_TRUE(home.has_value());
  EXPECT_TRUE(home->is_absolute());
  if (old) {
    ::setenv("HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

TEST(XdgOpener, StartsTheOpenerWithTheTargetAsOneArgument) {
  base::testing::TempDir dir;
  // A stand-in for xdg-open that writes down the arguments it was given, in
  // a file that appears whole.
  const auto opener = dir.write_script("fake-xdg-open",
                                       "printf '%s\\n' \"$#\" \"$1\" > \"$0.part\" && mv \"$0.part\" \"$0.args\"\n");
  XdgOpener open(opener.string());
  const std::string target = "/home/u/My Project; rm -rf ~ $(id)";
  ASSERT_TRUE(open.open(target).has_value());
  const auto written = dir / "fake-xdg-open.args";
  ASSERT_TRUE(base::testing::eventually([&] { return std::filesystem::exists(written); }));
  EXPECT_EQ(dir.read("fake-xdg-open.args"), "1\n" + target + "\n");

  EXPECT_EQ(open.open("--manual").error().kind(), base::IoErrorKind::InvalidInput);
  EXPECT_EQ(XdgOpener((dir / "missing").string()).open("/x").error().kind(), base::IoErrorKind::NotFound);
}

TEST(WindowsCommandLine, QuotesForTheCommandInterpreter) {
  struct Row {
    std::string argument, quoted;
  };
  const Row rows[] = {
      {R"(C:\Program Files\Unity\Editor\Unity.exe)", R"("C:\Program Files\Unity\Editor\Unity.exe")"},
      {"50%", R"("50%%cd:~,%")"},
      {R"(a"b)", R"("a""b")"},
      {R"(a\"b)", R"("a\\""b")"},
      {"", R"("")"},
      {R"(dir\)", R"("dir\")"},
      {"a\r\nb", "\"a\rb\""},
      {"a\\\nb\"", R"("a\b""")"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.argument);
    std::string line;
    windows::push_cmd_argument(line, row.argument);
    EXPECT_EQ(line, row.quoted);
  }
}

TEST(WindowsCommandLine, QuotesShellParameters) {
  EXPECT_EQ(windows::quote_arguments({"a b", "x"}), R"("a b" "x" )");
  EXPECT_EQ(windows::quote_arguments({R"(dir\)", R"(say "hi")", R"(a\"b)"}),
            R"("dir\\" "say \"hi\"" "a\\\"b" )");
  EXPECT_EQ(windows::quote_arguments({}), "");
}

}  // namespace
}  // namespace quelb::platform
