// Kills a process that is writing settings, a manifest and a LiteDB file, at
// random moments, and checks after every kill that each file is whole: the
// generation it held or the one being written, never a mix or a stub, and that
// whatever a kill left behind does not stop the next writer.
//
// KILLS sets the number of kills (200 by default, fewer in the sanitizer build,
// where starting a process alone takes most of a second; `make soak` asks for
// more); KILL_SEED repeats the moments of an earlier run, whose seed the test
// prints.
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
#include "base/testing/wait.hpp"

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

  // Reads until the writer has said `text`; false when it does not before the
  // guard against a hang gives up.
  bool wait_until_said(std::string_view text) {
    auto deadline = std::chrono::steady_clock::now() + base::testing::kPatience;
    while (output_.find(text) == std::string::npos) {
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

#ifdef QUELB_SANITIZED
constexpr std::uint64_t kDefaultKills = 30;
#else
constexpr std::uint64_t kDefaultKills = 200;
#endif

// The generation each file holds, checked against what the writers said.
class Files {
 public:
  explicit Files(Folders folders) : folders_(std::move(folders)) {
    for (WrittenFile file : kWrittenFiles) known_[file] = 0;
  }
  const Folders& folders() const { return folders_; }
  std::uint64_t next_start() const { return next_start_; }

  // After a writer that started at `start` was killed: each file holds the
  // generation last said to be written or the one after it, whole.
  void check_after(const Writer& writer, std::uint64_t start) {
    std::istringstream lines(writer.output());
    std::string what;
    std::uint64_t g = 0;
    while (lines >> what) {
      if (what == "ready") continue;
      ASSERT_TRUE(lines >> g) << writer.output();
      ++writes;
      if (what == "settings") known_[WrittenFile::Settings] = known_[WrittenFile::SettingsBackup] = g;
      else if (what == "manifest") known_[WrittenFile::Manifest] = g;
      else if (what == "database") known_[WrittenFile::Database] = g;
      else FAIL() << writer.output();
    }
    for (WrittenFile file : kWrittenFiles) {
      SCOPED_TRACE(to_string(file));
      auto read = read_generation(folders_, file);
      ASSERT_TRUE(read) << read.error().describe();
      // The one being written when the kill came follows the last one done.
      const std::uint64_t in_progress = known_[file] >= start ? known_[file] + 1 : start;
      ASSERT_TRUE(*read == known_[file] || *read == in_progress)
          << "holds generation " << *read << "; last written " << known_[file] << ", next " << in_progress;
      caught_after_rename += *read != known_[file] ? 1 : 0;
      known_[file] = *read;
      next_start_ = std::max(next_start_, *read + 1);
    }
    const std::size_t now = temp_files(folders_);
    runs_leaving_a_temp += now > temps ? 1 : 0;
    temps = now;
  }

  std::uint64_t writes = 0, caught_after_rename = 0, runs_leaving_a_temp = 0;
  std::size_t temps = 0;

 private:
  Folders folders_;
  std::map<WrittenFile, std::uint64_t> known_;
  std::uint64_t next_start_ = 1;
};

TEST(KillWrites, EveryFileIsTheOldOrTheNewGenerationAfterEachKill) {
  const std::uint64_t kills = env_number("KILLS", kDefaultKills);
  const std::uint64_t seed = env_number("KILL_SEED", std::random_device{}());
  std::cout << "kills: " << kills << ", seed: " << seed << " (KILL_SEED repeats the run)" << std::endl;
  SCOPED_TRACE("KILL_SEED=" + std::to_string(seed));

  base::testing::TempDir dir;
  Files files(Folders{dir / "data", dir / "project"});
  const Folders& folders = files.folders();
  fs::create_directories(folders.data);
  fs::create_directories(folders.project);
  const auto round_start = std::chrono::steady_clock::now();
  ASSERT_TRUE(write_settings(folders, 0));
  ASSERT_TRUE(write_manifest(folders, 0));
  ASSERT_TRUE(write_database(folders, 0));
  // The moments spread over one and a half rounds of writes as long as this
  // machine and build take for one, so they fall on every step of each write.
  const auto round =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - round_start);
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<std::int64_t> delay_us(0, std::max<std::int64_t>(2000, round.count() * 3 / 2));

  for (std::uint64_t kill = 0; kill < kills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    const std::uint64_t start = files.next_start();
    Writer writer(folders, start);
    ASSERT_TRUE(writer.wait_until_said("ready\n")) << writer.output();
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    const int status = writer.kill();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer ended on its own; it said:\n"
                                                                    << writer.output();
    ASSERT_NO_FATAL_FAILURE(files.check_after(writer, start));
  }

  // What the kills left behind stops no later write: another process writes
  // a whole round, and so does this one.
  const std::uint64_t start = files.next_start();
  Writer last(folders, start);
  ASSERT_TRUE(last.wait_until_said("database ")) << last.output();
  last.kill();
  ASSERT_NO_FATAL_FAILURE(files.check_after(last, start));
  const std::uint64_t final_generation = files.next_start();
  ASSERT_TRUE(write_settings(folders, final_generation));
  ASSERT_TRUE(write_manifest(folders, final_generation));
  ASSERT_TRUE(write_database(folders, final_generation));
  for (WrittenFile file : kWrittenFiles) EXPECT_EQ(read_generation(folders, file).value_or(0), final_generation);
  EXPECT_LE(files.temps, kills);
  std::cout << "one round of writes: " << round.count() / 1000 << " ms; writes completed: " << files.writes
            << ", kills that left a temporary file: " << files.runs_leaving_a_temp
            << ", files found at the generation in progress: " << files.caught_after_rename
            << ", temporary files left in all: " << files.temps << std::endl;
}

}  // namespace
}  // namespace quelb::kill_writes
