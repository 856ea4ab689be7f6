#include "base/process.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "base/testing/temp_dir.hpp"
#include "base/testing/wait.hpp"

namespace base::process {
namespace {

using namespace std::chrono_literals;

// Reaped: no such process any more, not even a zombie. The run reaps its own
// child before it returns, so this holds at once.
bool reaped(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Dead: reaped, or a zombie that some other parent has yet to reap (a helper
// the child left behind belongs to init, which reaps when it likes).
bool dead(pid_t pid) {
  return testing::eventually([pid] {
    if (reaped(pid)) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto state_at = text.rfind(')');
    return state_at != std::string::npos && state_at + 2 < text.size() && text[state_at + 2] == 'Z';
  });
}

pid_t read_pid(const testing::TempDir& dir, std::string_view name) {
  return static_cast<pid_t>(std::stol(dir.read(name)));
}

TEST(Process, CapturesBothStreamsAndTheExitCode) {
  testing::TempDir dir;
  auto program = dir.write_script("p", "printf 'to out'\nprintf 'to err' >&2\nexit 3\n");
  auto result = run(program, {});
  ASSERT_TRUE(result.has_value()) << result.error().describe();
  EXPECT_EQ(result->out.bytes, "to out");
  EXPECT_EQ(result->err.bytes, "to err");
  EXPECT_EQ(result->exit_code, 3);
  EXPECT_FALSE(result->signal.has_value());
  EXPECT_FALSE(result->success());
}

TEST(Process, ArgumentsReachTheProgramUntouched) {
  testing::TempDir dir;
  auto program = dir.write_script("p", "for a in \"$@\"; do printf '[%s]' \"$a\"; done\n");
  std::vector<std::string> args = {"--", "two words", "$HOME", "; rm -rf x", "", "*"};
  auto result = run(program, args);
  ASSERT_TRUE(result.has_value()) << result.error().describe();
  EXPECT_EQ(result->out.bytes, "[--][two words][$HOME][; rm -rf x][][*]");
  EXPECT_TRUE(result->success());
}

TEST(Process, StandardInputIsEmpty) {
  testing::TempDir dir;
  auto program = dir.write_script("p", "cat\nprintf done\n");
  auto result = run(program, {}, RunOptions{.timeout = testing::kPatience});
  ASSERT_TRUE(result.has_value()) << result.error().describe();
  EXPECT_EQ(result->out.bytes, "done");
}

TEST(Process, MissingProgramIsNotFound) {
  testing::TempDir dir;
  auto result = run(dir / "no-such-program", {});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), IoErrorKind::NotFound);
}

TEST(Process, OutputBeyondTheLimitIsDroppedAndTheChildFinishes) {
  testing::TempDir dir;
  // 200 KB, far more than a pipe holds: the child would block if it were not read.
  auto program = dir.write_script("p", "head -c 200000 /dev/zero\nprintf ok >&2\n");
  auto result = run(program, {}, RunOptions{.timeout = testing::kPatience, .output_limit = 1000});
  ASSERT_TRUE(result.has_value()) << result.error().describe();
  EXPECT_EQ(result->out.bytes.size(), 1000u);
  EXPECT_TRUE(result->out.truncated);
  EXPECT_EQ(result->err.bytes, "ok");
  EXPECT_FALSE(result->err.truncated);
  EXPECT_TRUE(result->success());
}

TEST(Process, ASignalEndingTheChildIsReported) {
  testing::TempDir dir;
  auto program = dir.write_script("p", "kill -9 $$\n");
  auto result = run(program, {});
  ASSERT_TRUE(result.has_value()) << result.error().describe();
  EXPECT_EQ(result->signal, SIGKILL);
  EXPECT_FALSE(result->exit_code.has_value());
  EXPECT_FALSE(result->success());
}

TEST(Process, ATimeOutOrAStopKillsTheChildAndItsHelpersAndReapsTheChild) {
  struct Row {
    std::string name;
    std::chrono::milliseconds timeout;
    bool stop;
    IoErrorKind kind;
    std::string message;
  };
  const Row rows[] = {
      // Long enough for a busy machine to start the child and its helper first.
      {"time-out", 5000ms, false, IoErrorKind::Other, "did not finish within 5000 ms"},
      {"stop", 60'000ms, true, IoErrorKind::Interrupted, "was stopped"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::TempDir dir;
    auto program = dir.write_script("p",
                                    "echo $$ > \"$1/child\"\n"
                                    "sleep 1000 &\n"
                                    "echo $! > \"$1/helper\"\n"
                                    "printf started\n"
                                    "wait\n");
    std::vector<std::string> args = {dir.path().string()};
    std::stop_source stop;
    std::jthread stopper;
    if (row.stop) {
      // Once the child has started its helper (or when the guard gives up).
      stopper = std::jthread([&] {
        testing::eventually([&] {
          std::error_code error;
          return std::filesystem::file_size(dir / "helper", error) != 0 && !error;
        });
        stop.request_stop();
      });
    }
    auto started = std::chrono::steady_clock::now();
    auto result = run(program, args, RunOptions{.timeout = row.timeout, .stop = stop.get_token()});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), row.kind);
    EXPECT_NE(result.error().message().find(row.message), std::string::npos) << result.error().message();
    // A guard far below the helper's 1000 s: the call does not wait for the helper.
    EXPECT_LT(std::chrono::steady_clock::now() - started, testing::kPatience);
    EXPECT_TRUE(reaped(read_pid(dir, "child")));
    EXPECT_TRUE(dead(read_pid(dir, "helper")));
  }
}

TEST(Process, AHelperLeftRunningDoesNotHoldTheCallUp) {
  testing::TempDir dir;
  // The helper inherits standard output and keeps it open after the child exits.
  auto program = dir.write_script("p", "sleep 1000 &\necho $! > \"$1/helper\"\nprintf listed\n");
  std::vector<std::string> args = {dir.path().string()};
  auto result = run(program, args, RunOptions{.timeout = testing::kPatience});
  pid_t helper = read_pid(dir, "helper");
  ::kill(helper, SIGKILL);
  ASSERT_TRUE(result.has_value()) << result.error().describe();
  EXPECT_EQ(result->out.bytes, "listed");
  EXPECT_TRUE(result->success());
}

std::string read_all(const UniqueFd& fd) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

TEST(Spawn, PipedChildGetsEmptyInputItsArgumentsAndASessionOfItsOwn) {
  testing::TempDir dir;
  auto program = dir.write_script("p",
                                  "cat\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done\n"
                                  "cut -d' ' -f6 /proc/$$/stat > \"$1/sid\"; echo $$ > \"$1/pid\"\n"
                                  "printf oops >&2\nexit 4\n");
  std::vector<std::string> args = {dir.path().string(), "two words", "$HOME", ""};
  auto child = spawn(program, args, ChildOutput::Pipe);
  ASSERT_TRUE(child) << child.error().describe();
  EXPECT_EQ(read_all(child->out), "[" + dir.path().string() + "][two words][$HOME][]");
  EXPECT_EQ(read_all(child->err), "oops");
  auto status = wait(child->pid);
  ASSERT_TRUE(status);
  EXPECT_EQ(describe(*status), "exit code: 4");
  EXPECT_TRUE(reaped(child->pid));
  // A session leader: its session id is its own pid.
  EXPECT_EQ(std::stol(dir.read("sid")), std::stol(dir.read("pid")));
}

TEST(Spawn, ReapedInTheBackgroundWithHowItEnded) {
  testing::TempDir dir;
  auto program = dir.write_script("p", "kill -9 $$\n");
  auto child = spawn(program, {});
  ASSERT_TRUE(child);
  std::promise<std::string> ended;
  reap_in_background(child->pid, [&ended](IoResult<ExitStatus> status) {
    ended.set_value(status ? describe(*status) : status.error().describe());
  });
  auto future = ended.get_future();
  ASSERT_EQ(future.wait_for(testing::kPatience), std::future_status::ready);
  EXPECT_EQ(future.get(), "signal 9");
  EXPECT_TRUE(reaped(child->pid));
}

// A socket opened as Asio opens its own, without close-on-exec, reaches no
// child: neither one that is run nor one that is spawned.
TEST(Process, EveryChildGetsItsStandardStreamsAndNoOtherDescriptor) {
  testing::TempDir dir;
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(socket, 0);
  struct stat socket_stat{};
  ASSERT_EQ(::fstat(socket, &socket_stat), 0);
  const std::string ours = "socket:[" + std::to_string(socket_stat.st_ino) + "]";
  // Names what each descriptor of the shell is, in a file that appears whole.
  auto program = dir.write_script("p",
                                  "for fd in /proc/$$/fd/*; do readlink \"$fd\"; done > \"$1.part\"\n"
                                  "mv \"$1.part\" \"$1\"\n");
  const std::vector<std::string> run_args = {(dir / "run").string()};
  const std::vector<std::string> spawn_args = {(dir / "spawn").string()};
  ASSERT_TRUE(run(program, run_args));
  auto child = spawn(program, spawn_args);
  ASSERT_TRUE(child);
  ASSERT_TRUE(wait(child->pid));
  ::close(socket);
  for (const char* way : {"run", "spawn"}) {
    SCOPED_TRACE(way);
    const std::string seen = dir.read(way);
    EXPECT_NE(seen.find("/dev/null"), std::string::npos) << seen;  // its standard input
    EXPECT_EQ(seen.find(ours), std::string::npos) << seen;
  }
}

TEST(Process, FindsAProgramAsAShellWould) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "empty");
  auto tool = dir.write_script("bin/tool", "");
  dir.write("bin/plain", "");  // not executable
  const char* old = std::getenv("PATH");
  const std::string saved = old ? old : "";
  ::setenv("PATH", ((dir / "empty").string() + ":" + (dir / "bin").string()).c_str(), 1);
  auto found = find_program("tool");
  auto plain = find_program("plain");
  auto missing = find_program("missing");
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(found) << found.error().describe();
  EXPECT_EQ(*found, tool);
  EXPECT_EQ(plain.error().kind(), IoErrorKind::NotFound);
  EXPECT_EQ(missing.error().kind(), IoErrorKind::NotFound);
  // A name with a slash is a path already.
  EXPECT_EQ(*find_program("./missing"), std::filesystem::path("./missing"));
}

TEST(Spawn, MissingProgramIsNotFound) {
  testing::TempDir dir;
  auto child = spawn(dir / "missing", {});
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().kind(), IoErrorKind::NotFound);
}

}  // namespace
}  // namespace base::process
