// How long the program takes from exec until it prints the front end's address
// (headless, in a fresh data folder), next to the same program started with
// an unknown option, which reads its arguments, says so and exits: the cost of
// loading the program itself. The summary after the runs gives the best and
// median of each, round by round, and their ratio (goal: at most 3).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/common/smoke.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A fresh data and runtime folder for each start, so every run starts as a
// first run and no run hands its command line to another.
class Folders {
 public:
  Folders() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quelb-bench-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    std::filesystem::create_directories(root_ / "run");
    std::filesystem::permissions(root_ / "run", std::filesystem::perms::owner_all);
  }
  ~Folders() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  std::vector<std::string> environment() const {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      if (entry.starts_with("XDG_DATA_HOME=") || entry.starts_with("XDG_RUNTIME_DIR=") ||
          entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=")) {
        continue;
      }
      env.push_back(entry);
    }
    env.push_back("XDG_DATA_HOME=" + (root_ / "data").string());
    env.push_back("XDG_RUNTIME_DIR=" + (root_ / "run").string());
    return env;
  }

 private:
  std::filesystem::path root_;
};

// Starts the program; answers the seconds until `until_line_starts` appeared on
// its standard output (or until it ended, when that is empty).
double time_start(const std::vector<std::string>& arguments, std::string_view until_line_starts) {
  Folders folders;
  std::vector<std::string> env = folders.environment();
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {QUELB_PROGRAM};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  auto start = Clock::now();
  if (::posix_spawn(&pid, QUELB_PROGRAM, &actions, nullptr, argv.data(), envp.data()) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string output;
  double seconds = -1;
  char chunk[512];
  for (;;) {
    ssize_t n = ::read(out[0], chunk, sizeof chunk);
    if (n <= 0) break;
    output.append(chunk, static_cast<std::size_t>(n));
    if (!until_line_starts.empty() && output.find('\n') != std::string::npos) {
      if (!output.starts_with(until_line_starts)) {
        std::fprintf(stderr, "unexpected output: %s", output.c_str());
        std::abort();
      }
      seconds = std::chrono::duration<double>(Clock::now() - start).count();
      break;
    }
  }
  if (until_line_starts.empty()) {
    ::waitpid(pid, nullptr, 0);
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
  } else {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  ::close(out[0]);
  if (seconds < 0) {
    std::fprintf(stderr, "the program ended without printing its address\n");
    std::abort();
  }
  return seconds;
}

double start_to_url() { return time_start({"--headless"}, "QUELB: http://127.0.0.1:"); }
double unknown_option() { return time_start({"--no-such-option"}, ""); }

void BM_StartToUrl(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(start_to_url());
}
BENCHMARK(BM_StartToUrl)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(bench::sized(20, 2));

void BM_UnknownOption(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(unknown_option());
}
BENCHMARK(BM_UnknownOption)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(bench::sized(20, 2));

struct Measured {
  std::vector<double> ms;
  double best() const { return *std::min_element(ms.begin(), ms.end()); }
  double median() const {
    auto sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
  }
};

void print_summary() {
  const int kRounds = bench::sized(15, 2);
  Measured url, unknown;
  for (int round = 0; round < kRounds; ++round) {
    url.ms.push_back(start_to_url() * 1e3);
    unknown.ms.push_back(unknown_option() * 1e3);
  }
  std::printf(
      "\nstart-up (best of %d rounds): exec to printed URL %.2f ms (median %.2f), unknown option %.2f ms "
      "(median %.2f)\n",
      kRounds, url.best(), url.median(), unknown.best(), unknown.median());
  std::printf("ratio start-up / unknown option: best %.2f, median %.2f (goal <= 3)\n", url.best() / unknown.best(),
              url.median() / unknown.median());
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  if (!bench::run_benchmarks(&argc, argv)) return 0;
  print_summary();
  return 0;
}
