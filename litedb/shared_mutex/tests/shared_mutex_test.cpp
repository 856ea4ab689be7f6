/*
 * Exercises SharedMutex from two directions, threads of one process and a separately spawned
 * helper, and checks which names are accepted and where the lock files end up. The fixture points
 * XDG_RUNTIME_DIR at a temporary folder before each test body runs, and the helper inherits that
 * setting, so both sides arrive at the same lock file. Exclusion is shown in two steps: a second
 * claim must still be waiting after a short pause, then succeed within kPatience once the first
 * holder lets go. The helper is steered through pipes: its "locked" line reports the lock, and
 * closing its input makes it release.
 */
#include "litedb/shared_mutex/shared_mutex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/testing/temp_dir.hpp"
#include "base/testing/wait.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using base::testing::kPatience;
using litedb::SharedMutex;

// Every test gets its own runtime folder, so lock files never meet those of
// another run.
class SharedMutexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    // Copied into a string because the setenv below may invalidate the pointer getenv returned. An
    // unset variable leaves saved_ empty, so TearDown can tell it from one set to an empty string.
    if (old != nullptr) saved_ = old;
    ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_) ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
  }
  base::testing::TempDir dir_;
  std::optional<std::string> saved_;
};

// The helper program holding a mutex in another process.
class HolderProcess {
 public:
  explicit HolderProcess(const std::string& name) {
    int in[2], out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads its input from the first pipe and prints into the second; the parent keeps
    // the opposite ends.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // Without this the child would itself hold the write end of its own input, and its read loop
    // would never see the end when the parent closes stdin_.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = QUELB_MUTEX_HOLDER;
    char* argv[] = {program.data(), const_cast<char*>(name.c_str()), nullptr};
    // Passing environ hands over the XDG_RUNTIME_DIR set by the fixture; with another value the
    // child would lock a different file and exclude nobody.
    EXPECT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~HolderProcess() {
    // Has to come before waitpid: the helper exits only when its input ends, so waiting first
    // would block forever.
    close_stdin();
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    ::close(stdout_);
  }

  // The line the helper printed, or nothing when it printed none in time.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout) {
    std::string line;
    // One deadline covers the whole line, not each byte: with a 300 ms timeout and a first byte
    // after 100 ms, about 200 ms remain for the rest.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd fd{stdout_, POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char c;
      // Reading single bytes leaves anything after the newline in the pipe for the next call. A
      // child that exits makes poll return at once and read yield 0, which also ends in nullopt.
      if (::read(stdout_, &c, 1) != 1) return std::nullopt;
      if (c == '\n') return line;
      line += c;
    }
  }
  void close_stdin() {
    // The check makes a second call harmless, as when the destructor runs after a test has already
    // closed the input.
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }
  void kill_now() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Tells the destructor that the child has been reaped, so it skips its own waitpid.
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
};

TEST_F(SharedMutexTest, NameRules) {
  struct Row {
    std::string name;
    const char* error;  // nullptr: accepted
  };
  const Row rows[] = {
      {"Global\\", nullptr},
      {"Global\\0123456789abcdef0123456789abcdef01234567.Mutex", nullptr},
      {"Global\\AZaz09-._", nullptr},
      {"global\\x", "Global Mutex is only supported"},
      {"Global", "Global Mutex is only supported"},
      {"", "Global Mutex is only supported"},
      {"Local\\abc", "Global Mutex is only supported"},
      {"Global\\a b", "Invalid character in mutex name"},
      {"Global\\a\\b", "Invalid character in mutex name"},
      {"Global\\a/b", "Invalid character in mutex name"},
      {"Global\\\xC3\x85", "Invalid character in mutex name"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto mutex = SharedMutex::create(row.name);
    if (row.error == nullptr) {
      EXPECT_TRUE(mutex.has_value());
    } else {
      // Stops here if the name was accepted, since error() is only meaningful on a failed result.
      ASSERT_FALSE(mutex.has_value());
      EXPECT_EQ(mutex.error().kind(), base::IoErrorKind::InvalidInput);
      EXPECT_EQ(mutex.error().message(), row.error);
    }
  }
}

TEST_F(SharedMutexTest, SecondHolderInSameProcessWaitsForTheFirst) {
  // The optional lets the test destroy the holder in mid-scope with reset().
  auto first = std::make_optional(SharedMutex::create("Global\\same.process"));
  ASSERT_TRUE(first->has_value());
  std::atomic<bool> acquired{false};
  // launch::async forces a real thread; a deferred task would not start until get() and wait_for
  // would never report timeout.
  auto second = std::async(std::launch::async, [&] {
    auto m = SharedMutex::create("Global\\same.process");
    // Set whether or not create succeeded, so a false value below means the call has not returned
    // at all.
    acquired = true;
    return m.has_value();
  });
  EXPECT_EQ(second.wait_for(300ms), std::future_status::timeout);
  EXPECT_FALSE(acquired);
  first.reset();
  ASSERT_EQ(second.wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(second.get());
}

TEST_F(SharedMutexTest, DifferentNamesDoNotExclude) {
  auto a = SharedMutex::create("Global\\a");
  ASSERT_TRUE(a.has_value());
  auto b = std::async(std::launch::async, [] { return SharedMutex::create("Global\\b").has_value(); });
  ASSERT_EQ(b.wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(b.get());
}

TEST_F(SharedMutexTest, ExcludesAnotherProcessBothWays) {
  const std::string name = "Global\\cross.process";
  {
    auto mine = std::make_optional(SharedMutex::create(name));
    ASSERT_TRUE(mine->has_value());
    HolderProcess child(name);
    // A failed create would print an error line, so silence here cannot be a refusal.
    EXPECT_EQ(child.read_line(300ms), std::nullopt) << "child got the mutex while we held it";
    mine.reset();
    // The same child that was kept waiting now gets the lock, without being started again.
    EXPECT_EQ(child.read_line(kPatience), "locked");
  }
  HolderProcess child(name);
  ASSERT_EQ(child.read_line(kPatience), "locked");
  auto waiting = std::async(std::launch::async, [&] { return SharedMutex::create(name).has_value(); });
  EXPECT_EQ(waiting.wait_for(300ms), std::future_status::timeout);
  child.close_stdin();
  ASSERT_EQ(waiting.wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
}

TEST_F(SharedMutexTest, HolderThatDiesReleasesTheMutex) {
  const std::string name = "Global\\dies";
  HolderProcess child(name);
  ASSERT_EQ(child.read_line(kPatience), "locked");
  auto waiting = std::async(std::launch::async, [&] { return SharedMutex::create(name).has_value(); });
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
  // SIGKILL runs no destructor in the child; the lock goes because the kernel closes the dead
  // process's descriptors.
  child.kill_now();
  ASSERT_EQ(waiting.wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
}

TEST_F(SharedMutexTest, LockFileLivesInTheRuntimeFolderOwnerOnlyAndIsNeverFollowedThroughASymlink) {
  auto path = litedb::shared_mutex::lock_file_path("Global\\x.Mutex");
  ASSERT_TRUE(path.has_value());
  // The backslash of the mutex name becomes '-' and ".lock" is appended.
  EXPECT_EQ(*path, dir_.path() / "Global-x.Mutex.lock");
  {
    auto mutex = SharedMutex::create("Global\\x.Mutex");
    ASSERT_TRUE(mutex.has_value());
    EXPECT_EQ(std::filesystem::status(*path).permissions(), std::filesystem::perms(0600));
  }
  // The link dangles on purpose: an open that followed it with O_CREAT would create "elsewhere",
  // which the last check would notice.
  std::filesystem::create_symlink(dir_.path() / "elsewhere", dir_.path() / "Global-link.lock");
  auto mutex = SharedMutex::create("Global\\link");
  ASSERT_FALSE(mutex.has_value());
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "elsewhere"));
}

// Without a runtime folder the lock files go to a private folder of ours in
// TMPDIR, never straight into a folder every user can write.
TEST_F(SharedMutexTest, WithoutRuntimeFolderLocksLiveInAPrivateTemporaryFolder) {
  ::unsetenv("XDG_RUNTIME_DIR");
  const char* old_tmpdir = std::getenv("TMPDIR");
  std::optional<std::string> saved_tmpdir;
  if (old_tmpdir != nullptr) saved_tmpdir = old_tmpdir;
  ::setenv("TMPDIR", dir_.path().c_str(), 1);
  // The folder name carries the effective user id, for example "quelb-1000" for user 1000.
  const auto folder = dir_.path() / ("quelb-" + std::to_string(::geteuid()));
  {
    auto mutex = SharedMutex::create("Global\\private");
    ASSERT_TRUE(mutex.has_value()) << mutex.error().message();
    EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms(0700));
    EXPECT_EQ(std::filesystem::status(folder / "Global-private.lock").permissions(), std::filesystem::perms(0600));
  }
  // The folder now exists with the wrong mode, so the next create shows that privacy is checked on
  // an existing folder too, not only when it is made.
  std::filesystem::permissions(folder, std::filesystem::perms(0777));
  auto refused = SharedMutex::create("Global\\private");
  // Put back before the checks below, because a failing ASSERT leaves the test at once and
  // TearDown restores only XDG_RUNTIME_DIR.
  if (saved_tmpdir) ::setenv("TMPDIR", saved_tmpdir->c_str(), 1);
  else ::unsetenv("TMPDIR");
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message().find("is open to others"), std::string::npos) << refused.error().message();
}

}  // namespace
