/*
 * Exercises the rule that one process per data folder is the primary and later ones hand their
 * arguments to it. The first tests check the payload encoding and argument rewriting on their own;
 * the fixture tests then acquire guards against a private runtime folder. A primary has to call
 * listen before another process can deliver to it, and what it receives passes through a callback
 * into an Inbox, where the test thread waits for it. A separate helper program plays the second
 * process where a real one is wanted.
 */
#include "app/platform/single_instance.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

#include <gtest/gtest.h>

#include "base/testing/temp_dir.hpp"
#include "base/testing/wait.hpp"

extern char** environ;

namespace quelb::platform {
namespace {

using base::testing::TempDir;
namespace fs = std::filesystem;

const char* kHelper = QUELB_BINARY_DIR "/app/quelb_hand_over_helper";

// Runs the helper to completion and answers its exit code and output.
struct HelperRun {
  // Is -1 when the helper did not exit by itself, for example when a signal ended it.
  int exit_code;
  std::string output;
};
// Only standard output is captured through the pipe; standard error stays that of the test. The
// output is read to its end before waitpid, so a helper that fills the pipe cannot block while the
// test waits for it.
HelperRun run_helper(const std::vector<std::string>& args) {
  int out[2];
  EXPECT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> all = {kHelper};
  all.insert(all.end(), args.begin(), args.end());
  // The pointers refer into the strings of `all`, which must not change from here until the spawn.
  // posix_spawn needs the closing null pointer.
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // Passing environ lets the helper see the XDG_RUNTIME_DIR that the fixture set, so both
  // processes look in the same runtime folder.
  EXPECT_EQ(::posix_spawn(&pid, kHelper, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // The test's own write end has to be closed by now: read reports the end of the output only once
  // no process holds a write end.
  std::string output;
  char buffer[256];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// Gives each test a fresh runtime folder and a fresh data folder, so no instance already running
// for the user can interfere.
class SingleInstance : public ::testing::Test {
 protected:
  // Members are built before this body runs, so runtime_ already has its path.
  SingleInstance() { ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1); }
  ~SingleInstance() override { ::unsetenv("XDG_RUNTIME_DIR"); }

  // Collects hand-overs from the guard's thread.
  struct Inbox {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<HandOver> items;
    InstanceGuard::Callback callback() {
      return [this](HandOver h) {
        std::lock_guard lock(mutex);
        items.push_back(std::move(h));
        arrived.notify_all();
      };
    }
    // Returns false when the count is not reached within kPatience. The predicate is also checked
    // before sleeping, so a hand-over that arrived earlier is not missed.
    bool wait_for(std::size_t count) {
      std::unique_lock lock(mutex);
      return arrived.wait_for(lock, base::testing::kPatience, [&] { return items.size() >= count; });
    }
  };

  TempDir runtime_;
  TempDir data_;
};

TEST(HandOverFrame, PayloadRoundTripAndRefusals) {
  // The empty argument has to survive the round trip, so an empty string between two others may
  // not be dropped.
  HandOver h{{"/usr/bin/quelb", "link", "", "diz://vpm/addRepo?url=x"}, "/home/u"};
  EXPECT_EQ(decode_hand_over(encode_hand_over(h)), h);
  // The explicit length 5 keeps the final NUL, at which a string_view made from the bare literal
  // would stop. The payload begins with the working directory, and a payload that ends there has
  // no arguments.
  EXPECT_EQ(decode_hand_over(std::string_view("/cwd\0", 5)), (HandOver{{}, "/cwd"}));
  EXPECT_EQ(decode_hand_over(""), std::nullopt);
  EXPECT_EQ(decode_hand_over("no terminator"), std::nullopt);
}

TEST(HandOverFrame, ArgumentsNamingEntriesAreMadeAbsolute) {
  TempDir cwd;
  cwd.write("t.quelbtemplate", "x");
  std::filesystem::create_directories(cwd / "folder");
  // Only names that exist under the working directory change: ./folder also loses its dot. The
  // missing file, the link and the path that is already absolute come back as they were.
  auto out = absolute_arguments(
      {"quelb", "link", "t.quelbtemplate", "./folder", "missing.quelbtemplate", "diz://vpm/addRepo", "/abs"},
      cwd.path());
  EXPECT_EQ(out,
            (std::vector<std::string>{"quelb", "link", (cwd / "t.quelbtemplate").string(), (cwd / "folder").string(),
                                      "missing.quelbtemplate", "diz://vpm/addRepo", "/abs"}));
}

TEST_F(SingleInstance, RuntimeFolderIsPrivate) {
  auto folder = runtime_folder();
  ASSERT_TRUE(folder) << folder.error().message();
  EXPECT_EQ(*folder, runtime_ / "quelb");
  struct stat st{};
  ASSERT_EQ(::stat(folder->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ::unsetenv("XDG_RUNTIME_DIR");
  // With XDG_RUNTIME_DIR unset, the folder lies below TMPDIR and carries the user id: for user
  // 1000 it is quelb-1000/quelb.
  TempDir tmp;
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  auto fallback = runtime_folder();
  ASSERT_TRUE(fallback);
  EXPECT_EQ(*fallback, tmp / ("quelb-" + std::to_string(::getuid())) / "quelb");
  ::chmod(fallback->c_str(), 0755);
  EXPECT_FALSE(runtime_folder());  // open to others: someone could have put a socket there
  fs::remove(*fallback);
  // The real folder is removed first because the link needs its name. A link is refused even
  // though it leads to an existing folder.
  fs::create_directory_symlink(tmp.path(), *fallback);
  EXPECT_FALSE(runtime_folder());
  ::unsetenv("TMPDIR");
}

TEST_F(SingleInstance, SecondProcessHandsOverAndEnds) {
  auto first = InstanceGuard::acquire(data_.path(), HandOver{{"quelb"}, "/"});
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_EQ(first->outcome, InstanceGuard::Outcome::Primary);
  Inbox inbox;
  first->guard->listen(inbox.callback());

  // The helper takes the first argument as the data folder; the rest become the arguments it hands
  // over, which is why the folder is absent from the expected list.
  HelperRun second = run_helper({data_.path().string(), "quelb", "link", "diz://vpm/addRepo?url=https%3A%2F%2Fa"});
  EXPECT_EQ(second.exit_code, 0) << second.output;
  EXPECT_EQ(second.output, "handed over\n");
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.items[0].arguments,
            (std::vector<std::string>{"quelb", "link", "diz://vpm/addRepo?url=https%3A%2F%2Fa"}));
  // A spawned process inherits the working directory, so the helper reports that of the test.
  EXPECT_EQ(inbox.items[0].working_directory, fs::current_path().string());

  // Another data folder has its own instance.
  TempDir other;
  HelperRun elsewhere = run_helper({other.path().string(), "quelb"});
  EXPECT_EQ(elsewhere.exit_code, 0);
  EXPECT_EQ(elsewhere.output, "primary\n");
}

TEST_F(SingleInstance, GarbageDoesNotStopTheListener) {
  auto first = InstanceGuard::acquire(data_.path(), HandOver{{"quelb"}, "/"});
  ASSERT_TRUE(first);
  Inbox inbox;
  first->guard->listen(inbox.callback());
  // Three broken messages: text without the tag, the tag followed by four 0xff bytes and nothing
  // more, and a frame whose payload abc lacks the closing NUL.
  for (std::string_view junk : {std::string_view("HELLO"), std::string_view("QUELBHO1\xff\xff\xff\xff", 12),
                                std::string_view("QUELBHO1\x03\0\0\0abc", 15)}) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, first->guard->socket_path().c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    (void)!::write(fd, junk.data(), junk.size());
    ::shutdown(fd, SHUT_WR);
    // Writing was shut down first, so the listener sees the end of the input instead of waiting
    // for more. Both 0 (closed) and -1 (error) count as no acknowledgement.
    char ack = 0;
    EXPECT_LE(::read(fd, &ack, 1), 0);  // never acknowledged
    ::close(fd);
  }
  auto second = InstanceGuard::acquire(data_.path(), HandOver{{"quelb", "x"}, "/w"});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->outcome, InstanceGuard::Outcome::HandedOver);
  ASSERT_TRUE(inbox.wait_for(1));
  // Exactly one item means that the junk reached no callback and the valid hand-over after it
  // still did.
  EXPECT_EQ(inbox.items.size(), 1u);
}

TEST_F(SingleInstance, EndedPrimaryLeavesNothingBehind) {
  {
    auto first = InstanceGuard::acquire(data_.path(), HandOver{{"quelb"}, "/"});
    ASSERT_TRUE(first);
    ASSERT_EQ(first->outcome, InstanceGuard::Outcome::Primary);
  }
  // The first guard was destroyed at the end of the block above, so the same data folder must be
  // free for a new primary.
  auto next = InstanceGuard::acquire(data_.path(), HandOver{{"quelb"}, "/"});
  ASSERT_TRUE(next);
  EXPECT_EQ(next->outcome, InstanceGuard::Outcome::Primary);
}

TEST_F(SingleInstance, UnreachablePrimaryLetsTheSecondRunAlone) {
  auto first = InstanceGuard::acquire(data_.path(), HandOver{{"quelb"}, "/"});
  ASSERT_TRUE(first);
  ::unlink(first->guard->socket_path().c_str());
  // The first guard still holds the data folder, so this process cannot become the primary, and
  // with the socket file gone it cannot deliver either. The result is Alone, not an error, after a
  // wait limited to 200 ms.
  auto second = InstanceGuard::acquire(data_.path(), HandOver{{"quelb"}, "/"}, std::chrono::milliseconds(200));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->outcome, InstanceGuard::Outcome::Alone);
}

}  // namespace
}  // namespace quelb::platform
