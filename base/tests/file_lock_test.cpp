// The lock probe against locks that another process holds, of each kind.
#include "base/file_lock.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "base/testing/temp_dir.hpp"

// POSIX leaves it to the program to declare this variable; it is passed on so the holder gets the
// same environment.
extern char** environ;

namespace base {
namespace {

// The lock holder program, running until its standard input closes.
class LockHolder {
 public:
  LockHolder(const char* kind, const std::filesystem::path& file) {
    int in[2], out[2];
    // Close-on-exec keeps the original pipe ends out of the holder; the copies made by dup2 below
    // stay open there. If the holder inherited the write end of its own input, it would never see
    // that input close.
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // The argument array needs writable characters, so the texts are copied into strings that
    // outlive the spawn call.
    std::string program = QUELB_LOCK_HOLDER, kind_text = kind, path = file.string();
    char* argv[] = {program.data(), kind_text.data(), path.data(), nullptr};
    EXPECT_EQ(::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    char buffer[16] = {};
    // Blocks until the holder reports its lock, so a constructed object means a lock in place. The
    // parent's copy of the write end is closed by now, so a holder that ends early gives a read of
    // 0 and a failed check, not a hang.
    const auto got = ::read(out[0], buffer, sizeof buffer - 1);
    ::close(out[0]);
    EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0), "locked\n");
  }
  // Lets the lock go and waits for the holder to end.
  void release() {
    // Makes a second call harmless: the destructor also calls this after an explicit release, when
    // the process has already been waited for.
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
    // Comparing with a bool holds only when the probe succeeded, so an error fails this check too.
    EXPECT_EQ(test_file_lock(file), false);
    LockHolder holder(kind, file);
    EXPECT_EQ(test_file_lock(file), true);
    // Asking again changes nothing.
    EXPECT_EQ(test_file_lock(file), true);
    // Returns after the holder has ended, so the next probe cannot still meet its lock.
    holder.release();
    EXPECT_EQ(test_file_lock(file), false);
  }
  // A file that does not exist is an error, not an unlocked file.
  auto missing = test_file_lock(dir / "Temp/none");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), base::IoErrorKind::NotFound);
}

}  // namespace
}  // namespace base
