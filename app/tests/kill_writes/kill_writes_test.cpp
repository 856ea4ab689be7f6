// Kills a process that is writing settings, a manifest and a LiteDB file, at
// random moments, and checks after every kill that each file is whole: the
// generation it held or the one being written, never a mix or a stub, and that
// whatever a kill left behind does not stop the next writer.
//
// KILLS sets the number of kills (200 by default, `make soak` asks for more);
// KILL_SEED repeats the moments of an earlier run, whose seed the test prints.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/tests/kill_writes/generations.hpp"
#include "base/testing/temp_dir.hpp"

extern char** environ;

namespace quelb::kill_writes {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::stoull(text);
}

// One run of the writer: started, killed, and what it said before it died.
class Writer {
 public:
  Writer(const Folders& folders, std::uint64_t first) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string program = QUELB_KILL_WRITES_WRITER;
    std::string data = folders.data.string(), project = folders.project.string(), start = std::to_string(first);
    char* argv[] = {program.data(), data.data(), project.data(), start.data(), nullptr};
    int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    stdout_ = out[0];
    if (spawned != 0) throw std::runtime_error("cannot start " + program);
  }
  ~Writer() {
    if (pid_ > 0) kill();
    ::close(stdout_);
  }

  // Reads until the writer says "ready"; false when it does not in time.
  bool wait_until_ready() {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (output_.find("ready\n") == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd fd{stdout_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return false;
      if (!read_some()) return false;
    }
    return true;
  }

  // SIGKILL, then everything it said. The wait status is kept for a check.
  int kill() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    while (read_some()) {
    }
    return status;
  }

  const std::string& output() const { return output_; }

 private:
  bool read_some() {
    char buffer[4096];
    ssize_t n = ::read(stdout_, buffer, sizeof buffer);
    if (n <= 0) return false;
    output_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int stdout_ = -1;
  std::string output_;
};

// Temporary files of the writes, wherever a kill may have left them.
std::size_t temp_files(const Folders& folders) {
  std::size_t count = 0;
  for (const fs::path& folder : {folders.data, folders.data / "brumo", folders.project / "Packages"}) {
    if (!fs::exists(folder)) continue;
    for (const auto& entry : fs::directory_iterator(folder)) {
      count += entry.path().filename().string().find(".temp.") != std::string::npos ? 1 : 0;
    }
  }
  return count;
}

TEST(KillWrites, EveryFileIsTheOldOrTheNewGenerationAfterEachKill) {
  const std::uint64_t kills = env_number("KILLS", 200);
  const std::uint64_t seed = env_number("KILL_SEED", std::random_device{}());
  std::cout << "kills: " << kills << ", seed: " << seed << " (KILL_SEED repeats the run)" << std::endl;
  SCOPED_TRACE("KILL_SEED=" + std::to_string(seed));
  std::mt19937_64 random(seed);
  // Up to a few rounds of writes; the moments spread over every step of each write.
  std::uniform_int_distribution<int> delay_us(0, 40'000);

  base::testing::TempDir dir;
  const Folders folders{dir / "data", dir / "project"};
  fs::create_directories(folders.data);
  fs::create_directories(folders.project);
  ASSERT_TRUE(write_settings(folders, 0));
  ASSERT_TRUE(write_manifest(folders, 0));
  ASSERT_TRUE(write_database(folders, 0));

  std::map<WrittenFile, std::uint64_t> known;
  for (WrittenFile file : kWrittenFiles) known[file] = 0;
  std::uint64_t next_start = 1, writes = 0, caught_after_rename = 0, runs_with_new_temp = 0;
  std::size_t temps = 0;

  for (std::uint64_t kill = 0; kill < kills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    const std::uint64_t start = next_start;
    Writer writer(folders, start);
    ASSERT_TRUE(writer.wait_until_ready()) << writer.output();
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    const int status = writer.kill();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the writer ended on its own; it said:\n" << writer.output();

    std::istringstream lines(writer.output());
    std::string what;
    std::uint64_t g = 0;
    while (lines >> what) {
      if (what == "ready") continue;
      ASSERT_TRUE(lines >> g) << writer.output();
      ++writes;
      if (what == "settings") known[WrittenFile::Settings] = known[WrittenFile::SettingsBackup] = g;
      else if (what == "manifest") known[WrittenFile::Manifest] = g;
      else if (what == "database") known[WrittenFile::Database] = g;
      else FAIL() << writer.output();
    }

    for (WrittenFile file : kWrittenFiles) {
      SCOPED_TRACE(to_string(file));
      auto read = read_generation(folders, file);
      ASSERT_TRUE(read) << read.error().describe();
      // The one being written when the kill came follows the last one done.
      const std::uint64_t in_progress = known[file] >= start ? known[file] + 1 : start;
      ASSERT_TRUE(*read == known[file] || *read == in_progress)
          << "holds generation " << *read << "; last written " << known[file] << ", next " << in_progress;
      caught_after_rename += *read != known[file] ? 1 : 0;
      known[file] = *read;
      next_start = std::max(next_start, *read + 1);
    }
    const std::size_t now = temp_files(folders);
    runs_with_new_temp += now > temps ? 1 : 0;
    temps = now;
  }

  // The leftovers never stop a later write, in this process or another.
  ASSERT_TRUE(write_settings(folders, next_start));
  ASSERT_TRUE(write_manifest(folders, next_start));
  ASSERT_TRUE(write_database(folders, next_start));
  for (WrittenFile file : kWrittenFiles) EXPECT_EQ(read_generation(folders, file).value_or(0), next_start);
  EXPECT_LE(temps, kills);
  EXPECT_GT(writes, 0u);
  std::cout << "writes completed: " << writes << ", kills that left a temporary file: " << runs_with_new_temp
            << ", files found at the generation in progress: " << caught_after_rename
            << ", temporary files left in all: " << temps << std::endl;
}

}  // namespace
}  // namespace quelb::kill_writes
